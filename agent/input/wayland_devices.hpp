// The virtual keyboard and pointer of a wlroots compositor (sway, Hyprland, river, labwc,
// Wayfire): zwp_virtual_keyboard_v1 and zwlr_virtual_pointer_v1 on the session's first
// seat, over a connection of their own to WAYLAND_DISPLAY.
#pragma once

#include <memory>

#include "input/input_wayland.hpp"

namespace lirvano {

// Connects and creates both devices; fails when the compositor lacks either protocol or
// refuses them.
Result<std::unique_ptr<virtualDevices>> openWlrootsDevices();

}  // namespace lirvano
