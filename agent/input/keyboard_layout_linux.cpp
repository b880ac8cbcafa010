// The desktop's layout, compiled with libxkbcommon: which key and modifiers type each
// character.
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "input/layout_text.hpp"

namespace lirvano {
namespace {

// KEY=value lines of /etc/default/keyboard (the layout Debian's installer and
// localectl set), quotes removed.
std::map<std::string, std::string> readKeyboardDefaults(const char* path) {
    std::map<std::string, std::string> values;
    std::ifstream file(path);
    std::string line;
    for (int lines = 0; lines < 1000 && std::getline(file, line); ++lines) {
        const auto equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
        std::string value = line.substr(equals + 1);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) value = value.substr(1, value.size() - 2);
        values[line.substr(0, equals)] = value;
    }
    return values;
}

struct xkbHandles {
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    ~xkbHandles() {
        if (keymap) xkb_keymap_unref(keymap);
        if (context) xkb_context_unref(context);
    }
};

// The first of the keymap's ways to type each keysym with no more than Shift and the
// third level held, fewest modifiers first.
std::map<char32_t, keyStroke> strokesOf(xkb_keymap* keymap) {
    const xkb_mod_mask_t shift = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
    const xkb_mod_index_t level3Index = xkb_keymap_mod_get_index(keymap, "Mod5");
    const xkb_mod_mask_t level3 = level3Index == XKB_MOD_INVALID ? 0 : 1u << level3Index;
    std::map<char32_t, keyStroke> strokes;
    const auto rank = [](const keyStroke& s) { return int(s.shift) + 2 * int(s.altGr); };
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
        if (code < 8 || code > 255) continue;
        for (xkb_level_index_t level = 0; level < xkb_keymap_num_levels_for_key(keymap, code, 0); ++level) {
            xkb_mod_mask_t masks[8];
            const std::size_t maskCount = xkb_keymap_key_get_mods_for_level(keymap, code, 0, level, masks, 8);
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap, code, 0, level, &syms) != 1) continue;
            const auto rune = static_cast<char32_t>(xkb_keysym_to_utf32(syms[0]));
            // Control characters come from keys of the table (Tab, Enter), not from here.
            if (rune < 0x20 || rune == 0x7f) continue;
            for (std::size_t m = 0; m < maskCount; ++m) {
                if ((masks[m] & ~(shift | level3)) != 0) continue;
                const keyStroke stroke{static_cast<evdevCode>(code - 8), (masks[m] & shift) != 0,
                                       level3 != 0 && (masks[m] & level3) != 0};
                const auto known = strokes.find(rune);
                if (known == strokes.end() || rank(stroke) < rank(known->second)) strokes[rune] = stroke;
            }
        }
    }
    return strokes;
}

}  // namespace

layoutLookup layoutLookupFor(const std::string& layout, const std::string& variant, const std::string& model,
                             const std::string& options) {
    const auto orNull = [](const std::string& name) { return name.empty() ? nullptr : name.c_str(); };
    const xkb_rule_names names{nullptr, orNull(model), orNull(layout), orNull(variant), orNull(options)};
    xkbHandles handles;
    handles.context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (handles.context) handles.keymap = xkb_keymap_new_from_names(handles.context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    auto strokes = std::make_shared<const std::map<char32_t, keyStroke>>(
        handles.keymap ? strokesOf(handles.keymap) : std::map<char32_t, keyStroke>{});
    return [strokes](char32_t rune) -> std::optional<keyStroke> {
        const auto found = strokes->find(rune);
        if (found == strokes->end()) return std::nullopt;
        return found->second;
    };
}

layoutLookup systemLayoutLookup() {
    // XKB_DEFAULT_* speak for the user where set: empty names leave every part to them.
    if (std::getenv("XKB_DEFAULT_LAYOUT") != nullptr) return layoutLookupFor({}, {});
    const auto defaults = readKeyboardDefaults("/etc/default/keyboard");
    const auto value = [&](const char* key) -> std::string {
        const auto found = defaults.find(key);
        return found == defaults.end() ? std::string() : found->second;
    };
    return layoutLookupFor(value("XKBLAYOUT"), value("XKBVARIANT"), value("XKBMODEL"), value("XKBOPTIONS"));
}

}  // namespace lirvano
