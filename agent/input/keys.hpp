// The key table: one row for each key the phone's keyboard sends. A row holds the key's
// name (a KeyboardEvent.code value), its Windows virtual-key code (which the input calls
// carry), whether Windows wants it flagged as an extended key, and the X11 keysyms it
// stands for. The Windows and the X11 injectors both read their part of the row here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirvano {

struct keyRow {
    std::string name;
    std::uint16_t virtualKey = 0;
    // SendInput must receive the key with KEYEVENTF_EXTENDEDKEY: without it Windows takes
    // e.g. ArrowUp for numpad 8 and ControlRight for ControlLeft.
    bool extended = false;
    // X11 keysym values, most fitting first; 0 fills the unused places.
    std::array<std::uint32_t, 2> keysyms{};
};

// All 96 rows in table order: the fixed keys, then KeyA-KeyZ, Digit0-Digit9, F1-F12.
const std::vector<keyRow>& keyTable();

// The row of a name, matched exactly and case-sensitively; nullptr for an unknown name.
const keyRow* keyByName(std::string_view name);

// The row of a virtual-key code; nullptr for a code outside the table.
const keyRow* keyByVirtualKey(std::uint16_t code);

// The virtual-key code of a name.
std::optional<std::uint16_t> lookupKey(std::string_view name);

bool isExtendedKey(std::uint16_t code);

}  // namespace lirvano
