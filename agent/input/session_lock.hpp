// Locking a Linux desktop session: X11 has no lock of its own, the session's screensaver
// does it. The programs are run through a seam, so tests see what would run.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "text/error.hpp"

namespace lirvano {

// Runs a program (argv[0] found on PATH, no shell) and waits for it; gives its exit status,
// or nullopt when it could not be started or did not exit normally.
using runProgramFunc = std::function<std::optional<int>(const std::vector<std::string>& argv)>;
std::optional<int> runProgram(const std::vector<std::string>& argv);

// Asks the session to lock, trying in order the freedesktop tool (which talks to whichever
// screensaver the desktop runs) and logind's session lock; the first that succeeds ends
// the search. An error when none answered.
Error lockSession(const runProgramFunc& run);

// The commands lockSession tries, in order.
const std::vector<std::vector<std::string>>& sessionLockCommands();

}  // namespace lirvano
