// The retrying loop every system capture runs: attempts one after another until the stop
// signal, a pause after each failure.
#pragma once

#include <chrono>
#include <functional>

#include "text/error.hpp"
#include "system/stop.hpp"

namespace lirvano {

// One capture attempt: no error when it ended because of the stop signal or because the
// default output changed (the attempt logs that); otherwise the error that ended it.
using attemptFunc = std::function<Error()>;

// Runs attempts until the stop signal and then returns no error. A failure is logged
// ("perekaman audio berhenti (...), mencoba lagi...") and the next attempt waits for the
// pause; an attempt that ended without error is followed at once, so that capture moves
// to a new default output without a gap. Nothing is logged once the stop signal is raised.
Error runCaptureAttempts(StopSignal& stop, std::chrono::steady_clock::duration retryPause,
                         const attemptFunc& attempt);

}  // namespace lirvano
