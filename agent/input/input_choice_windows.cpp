#include "input/input_platform.hpp"

namespace lirvano {

// SendInput reaches every window of the desktop the agent runs on: nothing to choose.
chosenInput choosePlatformInput() { return {newPlatformInput(), {}, true}; }

}  // namespace lirvano
