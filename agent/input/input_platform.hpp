// The injector that acts on this PC: SendInput on Windows; on Linux the one that reaches
// the windows of the session the agent runs in (XTest for X11, a Wayland compositor's own
// ways for Wayland).
#pragma once

#include <memory>
#include <string>

#include "input/input.hpp"

namespace lirvano {

std::unique_ptr<Input> newPlatformInput();

struct chosenInput {
    std::unique_ptr<Input> input;  // nullptr: remote input is off
    // How input reaches the PC, for the banner ("X11", "Wayland (sway)"); empty where
    // there is only one way.
    std::string path;
    // False when nothing reaches the session's windows: phones are then told, as when
    // input is off, and `input` answers each message with the reason.
    bool reaches = true;
};

// The injector for the session this process runs in.
chosenInput choosePlatformInput();

}  // namespace lirvano
