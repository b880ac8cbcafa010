// Key tables: the names the phone's keyboard sends (KeyboardEvent.code values) with their
// Windows virtual-key codes, and the codes that Windows wants flagged as extended keys.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lirvano {

using keyEntry = std::pair<std::string, std::uint16_t>;

// All 96 names in table order: the fixed keys, then KeyA-KeyZ, Digit0-Digit9, F1-F12.
const std::vector<keyEntry>& keyTable();

// Name to virtual-key code, matched exactly and case-sensitively.
const std::map<std::string, std::uint16_t, std::less<>>& keyNames();

std::optional<std::uint16_t> lookupKey(std::string_view name);

// Virtual-key codes that SendInput must receive with KEYEVENTF_EXTENDEDKEY: without it
// Windows takes e.g. ArrowUp for numpad 8 and ControlRight for ControlLeft.
const std::set<std::uint16_t>& extendedKeys();

bool isExtendedKey(std::uint16_t code);

}  // namespace lirvano
