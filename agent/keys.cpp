#include "keys.hpp"

namespace lirvano {
namespace {

std::vector<keyEntry> buildKeyTable() {
    std::vector<keyEntry> table = {
        {"Escape", 27},           {"Backspace", 8},          {"Tab", 9},
        {"Enter", 13},            {"Space", 32},             {"CapsLock", 20},
        {"PrintScreen", 44},      {"ScrollLock", 145},       {"Pause", 19},
        {"Insert", 45},           {"Delete", 46},            {"Home", 36},
        {"End", 35},              {"PageUp", 33},            {"PageDown", 34},
        {"ArrowLeft", 37},        {"ArrowUp", 38},           {"ArrowRight", 39},
        {"ArrowDown", 40},        {"ShiftLeft", 160},        {"ShiftRight", 161},
        {"ControlLeft", 162},     {"ControlRight", 163},     {"AltLeft", 164},
        {"AltRight", 165},        {"MetaLeft", 91},          {"MetaRight", 92},
        {"ContextMenu", 93},      {"Backquote", 192},        {"Minus", 189},
        {"Equal", 187},           {"BracketLeft", 219},      {"BracketRight", 221},
        {"Backslash", 220},       {"Semicolon", 186},        {"Quote", 222},
        {"Comma", 188},           {"Period", 190},           {"Slash", 191},
        {"AudioVolumeMute", 173}, {"AudioVolumeDown", 174},  {"AudioVolumeUp", 175},
        {"MediaTrackNext", 176},  {"MediaTrackPrevious", 177}, {"MediaStop", 178},
        {"MediaPlayPause", 179},  {"BrowserBack", 166},      {"BrowserForward", 167},
    };
    // Letters and digits have their ASCII codes as virtual keys; F1 is 112.
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        table.emplace_back(std::string("Key") + letter, static_cast<std::uint16_t>(letter));
    for (char digit = '0'; digit <= '9'; ++digit)
        table.emplace_back(std::string("Digit") + digit, static_cast<std::uint16_t>(digit));
    for (int n = 1; n <= 12; ++n)
        table.emplace_back("F" + std::to_string(n), static_cast<std::uint16_t>(111 + n));
    return table;
}

}  // namespace

const std::vector<keyEntry>& keyTable() {
    static const std::vector<keyEntry> table = buildKeyTable();
    return table;
}

const std::map<std::string, std::uint16_t, std::less<>>& keyNames() {
    static const std::map<std::string, std::uint16_t, std::less<>> names(keyTable().begin(),
                                                                         keyTable().end());
    return names;
}

std::optional<std::uint16_t> lookupKey(std::string_view name) {
    const auto& names = keyNames();
    const auto found = names.find(name);
    if (found == names.end()) return std::nullopt;
    return found->second;
}

const std::set<std::uint16_t>& extendedKeys() {
    static const std::set<std::uint16_t> codes = {
        33,  34,  35,  36,  37,  38,  39,  40,  44,  45,  46,  91,  92,
        93,  163, 165, 166, 167, 173, 174, 175, 176, 177, 178, 179,
    };
    return codes;
}

bool isExtendedKey(std::uint16_t code) { return extendedKeys().contains(code); }

namespace {
// Both tables are built before main runs and only read afterwards; the function-local
// statics keep them safe to use from any other start-up code as well.
[[maybe_unused]] const bool tablesBuilt = (keyNames(), extendedKeys(), true);
}  // namespace

}  // namespace lirvano
