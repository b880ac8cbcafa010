// The keymap the agent gives its Wayland virtual keyboard: every key of the key table on
// its Linux event code with US-layout levels, plus the text keys, spare codes that each
// type one character, so that any Unicode text types without the desktop's layout having
// it. Written in the XKB text format the compositor compiles.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "input/evdev_keys.hpp"

namespace lirvano {

// textKeys: spare code -> the keysym it types (one level: Shift does not change it).
std::string virtualKeymapText(const std::map<evdevCode, std::uint32_t>& textKeys);

}  // namespace lirvano
