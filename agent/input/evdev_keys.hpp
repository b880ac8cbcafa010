// The keys of the key table as Linux input event codes (linux/input-event-codes.h), which
// the Wayland virtual keyboard and /dev/uinput both speak, with the keysyms a US layout
// gives them on their two shift levels. On Wayland the agent brings its own keymap, so a
// key means what the table says whatever layout the desktop uses.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace lirvano {

using evdevCode = std::uint16_t;

struct evdevKey {
    evdevCode code = 0;
    std::uint32_t keysym = 0;         // unshifted
    std::uint32_t shiftedKeysym = 0;  // 0: the same with Shift
};

// nullopt for a virtual key outside the key table.
std::optional<evdevKey> evdevKeyFor(std::uint16_t virtualKey);

// Codes no key of the table uses, that a keymap may give any keysym: the agent types text
// on them. All below 248, since an X11 client (through Xwayland) sees code + 8 and knows
// no keycode above 255.
const std::vector<evdevCode>& spareEvdevCodes();

// Mouse buttons as event codes (BTN_LEFT, BTN_RIGHT, BTN_MIDDLE).
constexpr std::uint32_t evdevButtonLeft = 0x110, evdevButtonRight = 0x111, evdevButtonMiddle = 0x112;

}  // namespace lirvano
