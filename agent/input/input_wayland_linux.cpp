#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "input/input_wayland.hpp"
#include "input/virtual_keymap.hpp"
#include "text/utf8.hpp"

namespace lirvano {
namespace {

Error unknownKeyError(std::uint16_t virtualKey) {
    return Error("kode tombol virtual " + std::to_string(virtualKey) + " tidak dikenal");
}

constexpr evdevCode tabCode = 15, enterCode = 28;  // KEY_TAB, KEY_ENTER

std::uint32_t buttonCode(mouseButton button) {
    switch (button) {
        case mouseButton::right: return evdevButtonRight;
        case mouseButton::middle: return evdevButtonMiddle;
        default: return evdevButtonLeft;
    }
}

// The core modifiers' masks: XKB numbers them Shift, Lock, Control, Mod1 ... Mod5 in
// every keymap; the agent's puts Alt on Mod1 and Super on Mod4 (virtual_keymap.cpp).
constexpr std::uint32_t shiftMask = 1u << 0, lockMask = 1u << 1, controlMask = 1u << 2,
                        altMask = 1u << 3, superMask = 1u << 6;

std::uint32_t modifierMask(evdevCode code) {
    switch (code) {
        case 42: case 54: return shiftMask;     // KEY_LEFTSHIFT, KEY_RIGHTSHIFT
        case 58: return lockMask;               // KEY_CAPSLOCK
        case 29: case 97: return controlMask;   // KEY_LEFTCTRL, KEY_RIGHTCTRL
        case 56: case 100: return altMask;      // KEY_LEFTALT, KEY_RIGHTALT
        case 125: case 126: return superMask;   // KEY_LEFTMETA, KEY_RIGHTMETA
        default: return 0;
    }
}

// A text's characters in parts of at most `perPart` distinct characters (Tab, line feed
// and carriage return do not count: they are keys of the table), in order.
std::vector<std::u32string> splitIntoParts(std::string_view utf8, std::size_t perPart) {
    std::vector<std::u32string> parts(1);
    std::set<char32_t> distinct;
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const char32_t rune = decodeRune(utf8, pos);
        if (rune == invalidRune) continue;
        const bool onTextKey = rune != U'\t' && rune != U'\n' && rune != U'\r';
        if (onTextKey && !distinct.contains(rune) && distinct.size() == perPart) {
            parts.emplace_back();
            distinct.clear();
        }
        if (onTextKey) distinct.insert(rune);
        parts.back().push_back(rune);
    }
    return parts;
}

}  // namespace

void waylandInput::keyEvent(virtualDevices& devices, evdevCode code, bool pressed) {
    devices.key(code, pressed);
    const std::uint32_t mask = modifierMask(code);
    if (mask == 0) return;
    if (mask == lockMask) {
        if (pressed) lockedModifiers ^= lockMask;
    } else if (pressed) {
        heldModifiers[code] = mask;
    } else {
        heldModifiers.erase(code);
    }
    std::uint32_t depressed = 0;
    for (const auto& [held, heldMask] : heldModifiers) depressed |= heldMask;
    devices.modifiers(depressed, lockedModifiers);
}

void waylandInput::press(virtualDevices& devices, evdevCode code, keyAct action) {
    if (action != keyAct::up) keyEvent(devices, code, true);
    if (action != keyAct::down) keyEvent(devices, code, false);
}

std::size_t waylandInput::textKeysPerKeymap() { return spareEvdevCodes().size(); }

Error waylandInput::withDevices(const std::function<Error(virtualDevices&)>& operation) {
    std::lock_guard lock(mu);
    if (!devices) {
        auto opened = open();
        if (!opened) return opened.error();
        devices = std::move(*opened);
        keymapSent = false;
    }
    if (!keymapSent) {
        textKeys.clear();
        heldModifiers.clear();
        lockedModifiers = 0;
        if (Error err = devices->keymap(virtualKeymapText(textKeys))) {
            devices.reset();
            return err;
        }
        keymapSent = true;
    }
    const Error err = operation(*devices);
    // Each operation waits for the compositor, so the events are delivered when it returns
    // and a failure is reported by the operation it belongs to.
    const Error sent = devices->sync();
    if (!devices->connected()) devices.reset();
    return sent ? sent : err;
}

Error waylandInput::prepareText(virtualDevices& devices, const std::u32string& runes) {
    std::set<std::uint32_t> wanted;
    for (const char32_t rune : runes) {
        if (rune != U'\t' && rune != U'\n' && rune != U'\r') wanted.insert(keysymForRune(rune));
    }
    std::set<std::uint32_t> missing = wanted;
    for (const auto& [code, keysym] : textKeys) missing.erase(keysym);
    if (missing.empty()) return {};
    // Codes whose character this part does not need are given to the missing ones; the
    // others keep theirs, so that a text typed again needs no new keymap.
    std::map<evdevCode, std::uint32_t> next = textKeys;
    auto missingAt = missing.begin();
    for (const evdevCode code : spareEvdevCodes()) {
        if (missingAt == missing.end()) break;
        const auto current = next.find(code);
        if (current != next.end() && wanted.contains(current->second)) continue;
        next[code] = *missingAt++;
    }
    const bool reassigns = std::any_of(next.begin(), next.end(), [&](const auto& entry) {
        const auto old = textKeys.find(entry.first);
        return old != textKeys.end() && old->second != entry.second;
    });
    if (reassigns) {
        // An X11 program behind Xwayland reads the keycodes of earlier events with the
        // keymap it has when it gets to them: give it a moment before the codes change.
        if (Error err = devices.sync()) return err;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (Error err = devices.keymap(virtualKeymapText(next))) return err;
    textKeys = std::move(next);
    return {};
}

Error waylandInput::typeRun(virtualDevices& devices, const std::u32string& runes) {
    if (Error err = prepareText(devices, runes)) return err;
    std::map<std::uint32_t, evdevCode> codeOf;
    for (const auto& [code, keysym] : textKeys) codeOf[keysym] = code;
    for (const char32_t rune : runes) {
        if (rune == U'\r') continue;  // CR LF gives one Return
        const evdevCode code = rune == U'\t' ? tabCode : rune == U'\n' ? enterCode : codeOf.at(keysymForRune(rune));
        press(devices, code, keyAct::tap);
    }
    return {};
}

Error waylandInput::Key(std::uint16_t virtualKey, keyAct action) {
    const auto key = evdevKeyFor(virtualKey);
    if (!key) return unknownKeyError(virtualKey);
    return withDevices([&](virtualDevices& devices) -> Error {
        press(devices, key->code, action);
        return {};
    });
}

Error waylandInput::Text(std::string_view utf8) {
    return withDevices([&](virtualDevices& devices) -> Error {
        for (const std::u32string& part : splitIntoParts(utf8, textKeysPerKeymap())) {
            if (Error err = typeRun(devices, part)) return err;
        }
        return {};
    });
}

Error waylandInput::Button(mouseButton button, keyAct action) {
    return withDevices([&](virtualDevices& devices) -> Error {
        if (action != keyAct::up) devices.button(buttonCode(button), true);
        if (action != keyAct::down) devices.button(buttonCode(button), false);
        return {};
    });
}

Error waylandInput::Move(std::int64_t dx, std::int64_t dy) {
    return withDevices([&](virtualDevices& devices) -> Error {
        devices.motion(static_cast<double>(dx), static_cast<double>(dy));
        return {};
    });
}

Error waylandInput::Wheel(std::int64_t x, std::int64_t y) {
    return withDevices([&](virtualDevices& devices) -> Error {
        // The phone's positive amounts are up and right; Wayland's vertical axis grows down.
        if (const std::int64_t vertical = wheelY.add(y)) devices.wheel(wheelAxis::vertical, -vertical);
        if (const std::int64_t horizontal = wheelX.add(x)) devices.wheel(wheelAxis::horizontal, horizontal);
        return {};
    });
}

}  // namespace lirvano
