// Text typed as key codes, for injectors that cannot bring a keymap of their own
// (/dev/uinput, KWin's fake input): each character goes on the key the desktop's layout
// has it on, with Shift and AltGr held as that layout needs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/evdev_keys.hpp"
#include "text/error.hpp"

namespace lirvano {

// How the desktop's layout types one character: the key and the modifiers to hold.
struct keyStroke {
    evdevCode code = 0;
    bool shift = false;
    bool altGr = false;  // the third level (ISO_Level3_Shift on the right Alt key)
};
using layoutLookup = std::function<std::optional<keyStroke>(char32_t rune)>;

// The layout of /etc/default/keyboard (XKB_DEFAULT_LAYOUT and its kin win when set),
// compiled with libxkbcommon; a lookup that finds nothing when it cannot be compiled.
layoutLookup systemLayoutLookup();

// One layout by its XKB names ("de", "nodeadkeys"); empty names take libxkbcommon's
// defaults.
layoutLookup layoutLookupFor(const std::string& layout, const std::string& variant,
                             const std::string& model = {}, const std::string& options = {});

// The strokes of a whole text (Tab and line feed on their keys, CR LF as one Return), or
// the error naming the first character the layout lacks: a text is typed whole or not at
// all.
Result<std::vector<keyStroke>> strokesForText(std::string_view utf8, const layoutLookup& layout);

// Presses and releases each stroke's key with its modifiers around it; `key` sends one
// key event (code, pressed) and gives its error.
Error typeStrokes(const std::vector<keyStroke>& strokes, const std::function<Error(evdevCode, bool)>& key);

}  // namespace lirvano
