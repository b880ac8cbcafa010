// Linux: which injector reaches the session's windows. X11 sessions (and a process with no
// session, which is told why on its first message) get XTest; a Wayland session gets the
// first of the compositor's own ways in that answers, and when none does, an injector
// that says so instead of typing into Xwayland, where the user's windows are not.
#pragma once

#include <functional>
#include <memory>

#include "input/input.hpp"
#include "input/input_platform.hpp"
#include "system/desktop_session.hpp"

namespace lirvano {

// A way in that answers gives its injector; one that does not gives why (for the log
// of what was tried).
using injectorProbe = std::function<Result<std::unique_ptr<Input>>()>;

struct waylandWay {
    std::string name;  // for the banner after the session: "Wayland (sway)" + name
    injectorProbe probe;
};

// The ways in, tried in order; the first that answers is used.
chosenInput chooseInputFor(const desktopSession& session, const std::vector<waylandWay>& ways);

// The ways this build knows, most direct first.
std::vector<waylandWay> waylandWays();

}  // namespace lirvano
