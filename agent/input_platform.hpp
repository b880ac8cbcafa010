// The injector that acts on this PC: SendInput on Windows; on Linux, for now, one that
// refuses every call.
#pragma once

#include <memory>

#include "input.hpp"

namespace lirvano {

std::unique_ptr<Input> newPlatformInput();

}  // namespace lirvano
