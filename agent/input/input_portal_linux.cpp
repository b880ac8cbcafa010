#include <linux/input-event-codes.h>

#include "input/input_portal.hpp"
#include "input/keys.hpp"
#include "text/utf8.hpp"

namespace lirvano {
namespace {

constexpr std::uint32_t keyboardDevice = 1, pointerDevice = 2;
// Kept until the user revokes it (persist_mode 2 of SelectDevices).
constexpr std::uint32_t persistUntilRevoked = 2;
constexpr std::uint32_t returnKeysym = 0xff0d, tabKeysym = 0xff09;

Error unknownKeyError(std::uint16_t virtualKey) {
    return Error("kode tombol virtual " + std::to_string(virtualKey) + " tidak dikenal");
}

std::int32_t buttonCode(mouseButton button) {
    switch (button) {
        case mouseButton::right: return BTN_RIGHT;
        case mouseButton::middle: return BTN_MIDDLE;
        default: return BTN_LEFT;
    }
}

std::string textOf(const portalOptions& results, const std::string& key) {
    const auto found = results.find(key);
    if (found == results.end()) return {};
    const auto* text = std::get_if<std::string>(&found->second);
    return text ? *text : std::string();
}

}  // namespace

Error portalOffersInput(portalBus& bus) {
    const Result<std::uint32_t> types = bus.availableDeviceTypes();
    if (!types) return types.error();
    if ((*types & (keyboardDevice | pointerDevice)) != (keyboardDevice | pointerDevice))
        return Error("portal RemoteDesktop tidak menawarkan keyboard dan pointer");
    return {};
}

Error portalInput::startSession() {
    const auto token = [this] { return portalValue(std::string("lirvano") + std::to_string(++tokenCount)); };
    auto created = bus->request("CreateSession", "", {{"handle_token", token()}, {"session_handle_token", token()}});
    if (!created) return created.error();
    const std::string handle = textOf(*created, "session_handle");
    if (handle.empty()) return Error("portal RemoteDesktop tidak memberi sesi");
    portalOptions devices = {{"handle_token", token()},
                             {"types", keyboardDevice | pointerDevice},
                             {"persist_mode", persistUntilRevoked}};
    if (const std::string restore = tokens.load(); !restore.empty()) devices["restore_token"] = restore;
    if (auto selected = bus->request("SelectDevices", handle, devices); !selected) return selected.error();
    auto started = bus->request("Start", handle, {{"handle_token", token()}});
    if (!started) return started.error();
    // Each start gives a new token (the old one is spent); none means nothing is kept.
    if (const std::string restore = textOf(*started, "restore_token"); !restore.empty()) tokens.save(restore);
    session = handle;
    return {};
}

Error portalInput::withSession(const std::function<Error()>& operation) {
    std::lock_guard lock(mu);
    if (!bus) {
        auto opened = open();
        if (!opened) return opened.error();
        bus = std::move(*opened);
    }
    if (session.empty()) {
        if (Error err = startSession()) {
            bus.reset();
            return err;
        }
    }
    Error err = operation();
    if (err) {
        // A closed session (the user revoked it, the portal restarted) is not reused.
        bus.reset();
        session.clear();
    }
    return err;
}

Error portalInput::call(const std::string& method, const std::vector<notifyArgument>& arguments) {
    return bus->notify(method, session, arguments);
}

Error portalInput::keysym(std::uint32_t sym, keyAct action) {
    // NotifyKeyboardKeysym's state: 1 pressed, 0 released.
    if (action != keyAct::up) {
        if (Error err = call("NotifyKeyboardKeysym", {static_cast<std::int32_t>(sym), 1u})) return err;
    }
    if (action != keyAct::down) return call("NotifyKeyboardKeysym", {static_cast<std::int32_t>(sym), 0u});
    return {};
}

Error portalInput::Key(std::uint16_t virtualKey, keyAct action) {
    const keyRow* row = keyByVirtualKey(virtualKey);
    if (row == nullptr) return unknownKeyError(virtualKey);
    return withSession([&] { return keysym(row->keysyms[0], action); });
}

Error portalInput::Text(std::string_view utf8) {
    return withSession([&]() -> Error {
        std::size_t pos = 0;
        while (pos < utf8.size()) {
            const char32_t rune = decodeRune(utf8, pos);
            if (rune == U'\r' || rune == invalidRune) continue;  // CR LF gives one Return
            const std::uint32_t sym =
                rune == U'\n' ? returnKeysym : rune == U'\t' ? tabKeysym : keysymForRune(rune);
            if (Error err = keysym(sym, keyAct::tap)) return err;
        }
        return {};
    });
}

Error portalInput::Button(mouseButton button, keyAct action) {
    return withSession([&]() -> Error {
        if (action != keyAct::up) {
            if (Error err = call("NotifyPointerButton", {buttonCode(button), 1u})) return err;
        }
        if (action != keyAct::down) return call("NotifyPointerButton", {buttonCode(button), 0u});
        return {};
    });
}

Error portalInput::Move(std::int64_t dx, std::int64_t dy) {
    return withSession([&] {
        return call("NotifyPointerMotion", {static_cast<double>(dx), static_cast<double>(dy)});
    });
}

Error portalInput::Wheel(std::int64_t x, std::int64_t y) {
    return withSession([&]() -> Error {
        // Axis 0 is vertical, 1 horizontal; steps grow down and right, the phone's up.
        if (const std::int64_t vertical = wheelY.add(y)) {
            if (Error err = call("NotifyPointerAxisDiscrete", {0u, static_cast<std::int32_t>(-vertical)})) return err;
        }
        if (const std::int64_t horizontal = wheelX.add(x))
            return call("NotifyPointerAxisDiscrete", {1u, static_cast<std::int32_t>(horizontal)});
        return {};
    });
}

}  // namespace lirvano
