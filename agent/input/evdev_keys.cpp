#include "input/evdev_keys.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "input/keys.hpp"

namespace lirvano {
namespace {

struct codeRow {
    std::string name;
    evdevCode code;
    std::uint32_t shifted;  // US layout, 0 when Shift changes nothing
};

// KEY_* values; the letters and digits follow the rows of a PC keyboard.
const std::vector<codeRow>& codeRows() {
    static const std::vector<codeRow> rows = [] {
        std::vector<codeRow> r = {
            {"Escape", 1, 0}, {"Backspace", 14, 0}, {"Tab", 15, 0}, {"Enter", 28, 0},
            {"Space", 57, 0}, {"CapsLock", 58, 0}, {"PrintScreen", 99, 0}, {"ScrollLock", 70, 0},
            {"Pause", 119, 0}, {"Insert", 110, 0}, {"Delete", 111, 0}, {"Home", 102, 0},
            {"End", 107, 0}, {"PageUp", 104, 0}, {"PageDown", 109, 0}, {"ArrowLeft", 105, 0},
            {"ArrowUp", 103, 0}, {"ArrowRight", 106, 0}, {"ArrowDown", 108, 0},
            {"ShiftLeft", 42, 0}, {"ShiftRight", 54, 0}, {"ControlLeft", 29, 0},
            {"ControlRight", 97, 0}, {"AltLeft", 56, 0}, {"AltRight", 100, 0},
            {"MetaLeft", 125, 0}, {"MetaRight", 126, 0}, {"ContextMenu", 127, 0},
            {"Backquote", 41, '~'}, {"Minus", 12, '_'}, {"Equal", 13, '+'},
            {"BracketLeft", 26, '{'}, {"BracketRight", 27, '}'}, {"Backslash", 43, '|'},
            {"Semicolon", 39, ':'}, {"Quote", 40, '"'}, {"Comma", 51, '<'}, {"Period", 52, '>'},
            {"Slash", 53, '?'}, {"AudioVolumeMute", 113, 0}, {"AudioVolumeDown", 114, 0},
            {"AudioVolumeUp", 115, 0}, {"MediaTrackNext", 163, 0}, {"MediaTrackPrevious", 165, 0},
            {"MediaStop", 166, 0}, {"MediaPlayPause", 164, 0}, {"BrowserBack", 158, 0},
            {"BrowserForward", 159, 0},
            {"F1", 59, 0}, {"F2", 60, 0}, {"F3", 61, 0}, {"F4", 62, 0}, {"F5", 63, 0},
            {"F6", 64, 0}, {"F7", 65, 0}, {"F8", 66, 0}, {"F9", 67, 0}, {"F10", 68, 0},
            {"F11", 87, 0}, {"F12", 88, 0},
            {"Digit1", 2, '!'}, {"Digit2", 3, '@'}, {"Digit3", 4, '#'}, {"Digit4", 5, '$'},
            {"Digit5", 6, '%'}, {"Digit6", 7, '^'}, {"Digit7", 8, '&'}, {"Digit8", 9, '*'},
            {"Digit9", 10, '('}, {"Digit0", 11, ')'},
        };
        const char* letterRows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
        const evdevCode rowStarts[] = {16, 30, 44};
        for (int row = 0; row < 3; ++row) {
            for (int i = 0; letterRows[row][i] != 0; ++i) {
                const char letter = letterRows[row][i];
                r.push_back({std::string("Key") + letter, static_cast<evdevCode>(rowStarts[row] + i),
                             static_cast<std::uint32_t>(letter)});
            }
        }
        return r;
    }();
    return rows;
}

const std::map<std::uint16_t, evdevKey>& keysByVirtualKey() {
    static const std::map<std::uint16_t, evdevKey> index = [] {
        std::map<std::uint16_t, evdevKey> out;
        for (const codeRow& row : codeRows()) {
            const keyRow* key = keyByName(row.name);
            if (key == nullptr) continue;
            out[key->virtualKey] = {row.code, key->keysyms[0], row.shifted};
        }
        return out;
    }();
    return index;
}

}  // namespace

std::optional<evdevKey> evdevKeyFor(std::uint16_t virtualKey) {
    const auto& index = keysByVirtualKey();
    const auto found = index.find(virtualKey);
    if (found == index.end()) return std::nullopt;
    return found->second;
}

const std::vector<evdevCode>& spareEvdevCodes() {
    static const std::vector<evdevCode> spares = [] {
        std::set<evdevCode> used;
        for (const auto& [virtualKey, key] : keysByVirtualKey()) used.insert(key.code);
        std::vector<evdevCode> out;
        for (evdevCode code = 1; code < 248; ++code) {
            if (!used.contains(code)) out.push_back(code);
        }
        return out;
    }();
    return spares;
}

}  // namespace lirvano
