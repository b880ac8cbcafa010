#include "input/virtual_keymap.hpp"

#include <cstdio>
#include <set>
#include <vector>

#include "input/keys.hpp"

namespace lirvano {
namespace {

std::string keyName(evdevCode code) { return "<I" + std::to_string(code + 8) + ">"; }

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// Modifier keys only act as modifiers where the keymap says which modifier each one sets.
struct modifierKeys {
    const char* modifier;
    std::vector<const char*> keys;
};

const std::vector<modifierKeys>& modifierMap() {
    static const std::vector<modifierKeys> map = {
        {"Shift", {"ShiftLeft", "ShiftRight"}}, {"Lock", {"CapsLock"}},
        {"Control", {"ControlLeft", "ControlRight"}}, {"Mod1", {"AltLeft", "AltRight"}},
        {"Mod4", {"MetaLeft", "MetaRight"}},
    };
    return map;
}

std::string modifierLines() {
    std::string out;
    for (const modifierKeys& entry : modifierMap()) {
        std::string names;
        for (const char* key : entry.keys) {
            const keyRow* row = keyByName(key);
            const auto code = row ? evdevKeyFor(row->virtualKey) : std::nullopt;
            if (!code) continue;
            names += (names.empty() ? "" : ", ") + keyName(code->code);
        }
        out += "    modifier_map " + std::string(entry.modifier) + " { " + names + " };\n";
    }
    return out;
}

}  // namespace

std::string virtualKeymapText(const std::map<evdevCode, std::uint32_t>& textKeys) {
    std::map<evdevCode, std::string> symbols;  // code -> its level list
    for (const keyRow& row : keyTable()) {
        const auto key = evdevKeyFor(row.virtualKey);
        if (!key) continue;
        symbols[key->code] = hex(key->keysym) + (key->shiftedKeysym ? ", " + hex(key->shiftedKeysym) : "");
    }
    for (const auto& [code, keysym] : textKeys) symbols[code] = hex(keysym);

    std::string keycodes, keys;
    for (const auto& [code, levels] : symbols) {
        keycodes += "    " + keyName(code) + " = " + std::to_string(code + 8) + ";\n";
        keys += "    key " + keyName(code) + " { [ " + levels + " ] };\n";
    }
    return "xkb_keymap {\n"
           "xkb_keycodes \"lirvano\" {\n    minimum = 8;\n    maximum = 255;\n" + keycodes + "};\n"
           "xkb_types \"lirvano\" { include \"complete\" };\n"
           "xkb_compat \"lirvano\" { include \"complete\" };\n"
           "xkb_symbols \"lirvano\" {\n" + keys + modifierLines() + "};\n"
           "};\n";
}

}  // namespace lirvano
