#include "input/input.hpp"

#include <algorithm>

#include "input/keys.hpp"
#include "text/quote.hpp"
#include "text/utf8.hpp"

namespace lirvano {
namespace {

constexpr std::int64_t moveLimit = 2000;
constexpr std::int64_t wheelLimit = 2400;  // 20 notches of 120
constexpr std::size_t maxTextRunes = 2000;

// Made once at start-up; every message of a session without an injector gets this value.
const Error inputOffError("kontrol keyboard/mouse dimatikan di agent");

// Counts the code points of valid UTF-8: every byte that is not a continuation byte.
std::size_t runeCount(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The held-input record of one key or button: a "down" while held and an "up" while not
// held change nothing and must not reach the injector. Gives whether to call it.
template <class T>
bool track(std::set<T>& held, T item, keyAct action) {
    switch (action) {
        case keyAct::down: return held.insert(item).second;
        case keyAct::up: return held.erase(item) == 1;
        case keyAct::tap: return true;
    }
    return true;
}

}  // namespace

Result<keyAct> parseAct(std::string_view text) {
    if (text.empty() || text == "t") return keyAct::tap;
    if (text == "d") return keyAct::down;
    if (text == "u") return keyAct::up;
    return Error("aksi tidak dikenal " + quoteQ(text));
}

Result<mouseButton> parseButton(std::string_view text) {
    if (text.empty() || text == "left") return mouseButton::left;
    if (text == "right") return mouseButton::right;
    if (text == "middle") return mouseButton::middle;
    return Error("tombol mouse tidak dikenal " + quoteQ(text));
}

Error inputSession::handle(const inMsg& msg) {
    const msgKind kind = kindOf(msg.Type);
    if (!isInputKind(kind)) return {};
    if (!input) return inputOffError;
    switch (kind) {
        case msgKind::btn: return handleButton(msg.B, msg.A);
        case msgKind::key: return handleKey(msg.K, msg.A);
        case msgKind::move: return handleMove(msg.X, msg.Y);
        case msgKind::text: return handleText(msg.S);
        case msgKind::wheel: return handleWheel(msg.X, msg.Y);
        case msgKind::release: return releaseAll();
        case msgKind::lock: return input->Lock();
        default: return {};
    }
}

Error inputSession::handleButton(std::string_view b, std::string_view a) {
    const auto button = parseButton(b);
    if (!button) return button.error();
    const auto action = parseAct(a);
    if (!action) return action.error();
    if (!track(buttons, *button, *action)) return {};
    return input->Button(*button, *action);
}

Error inputSession::handleKey(std::string_view k, std::string_view a) {
    const auto code = lookupKey(k);
    if (!code) return Error("tombol tidak dikenal " + quoteQ(k));
    const auto action = parseAct(a);
    if (!action) return action.error();
    if (!track(keys, *code, *action)) return {};
    return input->Key(*code, *action);
}

Error inputSession::handleMove(std::int64_t x, std::int64_t y) {
    if (x == 0 && y == 0) return {};
    return input->Move(std::clamp(x, -moveLimit, moveLimit), std::clamp(y, -moveLimit, moveLimit));
}

Error inputSession::handleText(std::string_view s) {
    if (s.empty() || !validUtf8(s)) return {};
    if (runeCount(s) > maxTextRunes)
        return Error("teks terlalu panjang (maks " + std::to_string(maxTextRunes) + " karakter)");
    return input->Text(s);
}

Error inputSession::handleWheel(std::int64_t x, std::int64_t y) {
    if (x == 0 && y == 0) return {};
    return input->Wheel(std::clamp(x, -wheelLimit, wheelLimit), std::clamp(y, -wheelLimit, wheelLimit));
}

Error inputSession::releaseAll() {
    if (!input) return {};
    Error first;
    // Keys before buttons, and every entry is dropped even when its release fails: a
    // failed release cannot be retried usefully once the connection is gone.
    for (const std::uint16_t code : keys) {
        Error err = input->Key(code, keyAct::up);
        if (err && !first) first = std::move(err);
    }
    keys.clear();
    for (const mouseButton button : buttons) {
        Error err = input->Button(button, keyAct::up);
        if (err && !first) first = std::move(err);
    }
    buttons.clear();
    return first;
}

}  // namespace lirvano
