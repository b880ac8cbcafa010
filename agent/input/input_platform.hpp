// The injector that acts on this PC: SendInput on Windows, XTest in an X11 session on Linux.
#pragma once

#include <memory>

#include "input/input.hpp"

namespace lirvano {

std::unique_ptr<Input> newPlatformInput();

}  // namespace lirvano
