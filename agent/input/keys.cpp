#include "input/keys.hpp"

#include <map>

namespace lirvano {
namespace {

// Marks a row for KEYEVENTF_EXTENDEDKEY.
constexpr bool ext = true;

std::vector<keyRow> buildKeyTable() {
    // The keysyms are the values of X11's keysymdef.h and XF86keysym.h (this file is built
    // for Windows too, where those headers are not at hand); the name is in the comment.
    std::vector<keyRow> table = {
        {"Escape", 27, false, {0xff1b}},                 // Escape
        {"Backspace", 8, false, {0xff08}},               // BackSpace
        {"Tab", 9, false, {0xff09}},                     // Tab
        {"Enter", 13, false, {0xff0d}},                  // Return
        {"Space", 32, false, {0x0020}},                  // space
        {"CapsLock", 20, false, {0xffe5}},               // Caps_Lock
        {"PrintScreen", 44, ext, {0xff61}},              // Print
        {"ScrollLock", 145, false, {0xff14}},            // Scroll_Lock
        {"Pause", 19, false, {0xff13}},                  // Pause
        {"Insert", 45, ext, {0xff63}},                   // Insert
        {"Delete", 46, ext, {0xffff}},                   // Delete
        {"Home", 36, ext, {0xff50}},                     // Home
        {"End", 35, ext, {0xff57}},                      // End
        {"PageUp", 33, ext, {0xff55}},                   // Prior
        {"PageDown", 34, ext, {0xff56}},                 // Next
        {"ArrowLeft", 37, ext, {0xff51}},                // Left
        {"ArrowUp", 38, ext, {0xff52}},                  // Up
        {"ArrowRight", 39, ext, {0xff53}},               // Right
        {"ArrowDown", 40, ext, {0xff54}},                // Down
        {"ShiftLeft", 160, false, {0xffe1}},             // Shift_L
        {"ShiftRight", 161, false, {0xffe2}},            // Shift_R
        {"ControlLeft", 162, false, {0xffe3}},           // Control_L
        {"ControlRight", 163, ext, {0xffe4}},            // Control_R
        {"AltLeft", 164, false, {0xffe9}},               // Alt_L
        // Layouts with AltGr put ISO_Level3_Shift on the right Alt key instead of Alt_R.
        {"AltRight", 165, ext, {0xffea, 0xfe03}},        // Alt_R, ISO_Level3_Shift
        {"MetaLeft", 91, ext, {0xffeb}},                 // Super_L
        {"MetaRight", 92, ext, {0xffec}},                // Super_R
        {"ContextMenu", 93, ext, {0xff67}},              // Menu
        {"Backquote", 192, false, {0x0060}},             // grave
        {"Minus", 189, false, {0x002d}},                 // minus
        {"Equal", 187, false, {0x003d}},                 // equal
        {"BracketLeft", 219, false, {0x005b}},           // bracketleft
        {"BracketRight", 221, false, {0x005d}},          // bracketright
        {"Backslash", 220, false, {0x005c}},             // backslash
        {"Semicolon", 186, false, {0x003b}},             // semicolon
        {"Quote", 222, false, {0x0027}},                 // apostrophe
        {"Comma", 188, false, {0x002c}},                 // comma
        {"Period", 190, false, {0x002e}},                // period
        {"Slash", 191, false, {0x002f}},                 // slash
        {"AudioVolumeMute", 173, ext, {0x1008ff12}},     // XF86AudioMute
        {"AudioVolumeDown", 174, ext, {0x1008ff11}},     // XF86AudioLowerVolume
        {"AudioVolumeUp", 175, ext, {0x1008ff13}},       // XF86AudioRaiseVolume
        {"MediaTrackNext", 176, ext, {0x1008ff17}},      // XF86AudioNext
        {"MediaTrackPrevious", 177, ext, {0x1008ff16}},  // XF86AudioPrev
        {"MediaStop", 178, ext, {0x1008ff15}},           // XF86AudioStop
        {"MediaPlayPause", 179, ext, {0x1008ff14}},      // XF86AudioPlay
        {"BrowserBack", 166, ext, {0x1008ff26}},         // XF86Back
        {"BrowserForward", 167, ext, {0x1008ff27}},      // XF86Forward
    };
    // Letters and digits have their ASCII codes as virtual keys; F1 is 112. On X11 a letter
    // key is found by its unshifted keysym (XK_a...), as the layout has it; XK_F1 is 0xffbe.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        table.push_back({std::string("Key") + letter, static_cast<std::uint16_t>(letter), false,
                         {static_cast<std::uint32_t>(letter - 'A' + 'a')}});
    }
    for (char digit = '0'; digit <= '9'; ++digit) {
        table.push_back({std::string("Digit") + digit, static_cast<std::uint16_t>(digit), false,
                         {static_cast<std::uint32_t>(digit)}});
    }
    for (int n = 1; n <= 12; ++n) {
        table.push_back({"F" + std::to_string(n), static_cast<std::uint16_t>(111 + n), false,
                         {static_cast<std::uint32_t>(0xffbe + n - 1)}});
    }
    return table;
}

template <class Key>
using rowIndex = std::map<Key, const keyRow*, std::less<>>;

template <class Key, class KeyOf>
rowIndex<Key> indexRows(KeyOf keyOf) {
    rowIndex<Key> index;
    for (const keyRow& row : keyTable()) index.emplace(keyOf(row), &row);
    return index;
}

const rowIndex<std::string>& rowsByName() {
    static const auto index = indexRows<std::string>([](const keyRow& row) { return row.name; });
    return index;
}

const rowIndex<std::uint16_t>& rowsByVirtualKey() {
    static const auto index = indexRows<std::uint16_t>([](const keyRow& row) { return row.virtualKey; });
    return index;
}

template <class Index, class Key>
const keyRow* find(const Index& index, const Key& key) {
    const auto found = index.find(key);
    return found == index.end() ? nullptr : found->second;
}

}  // namespace

const std::vector<keyRow>& keyTable() {
    static const std::vector<keyRow> table = buildKeyTable();
    return table;
}

const keyRow* keyByName(std::string_view name) { return find(rowsByName(), name); }

const keyRow* keyByVirtualKey(std::uint16_t code) { return find(rowsByVirtualKey(), code); }

std::optional<std::uint16_t> lookupKey(std::string_view name) {
    if (const keyRow* row = keyByName(name)) return row->virtualKey;
    return std::nullopt;
}

bool isExtendedKey(std::uint16_t code) {
    const keyRow* row = keyByVirtualKey(code);
    return row && row->extended;
}

namespace {
// The table and its indexes are built before main runs and only read afterwards; the
// function-local statics keep them safe to use from any other start-up code as well.
[[maybe_unused]] const bool tablesBuilt = (rowsByName(), rowsByVirtualKey(), true);
}  // namespace

}  // namespace lirvano
