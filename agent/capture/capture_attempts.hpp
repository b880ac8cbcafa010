// The retrying loop every system capture runs: attempts one after another until the stop
// signal, a pause after each failure.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "capture/demand.hpp"
#include "text/error.hpp"
#include "system/stop.hpp"

namespace lirvano {

// The "merekam output default: ..." line of a source: written when an attempt records in a
// format other than the last one written, or after a failure or a move to another device
// (forget), so that a capture that
// restarts for every phone that comes along after a quiet time does not repeat it.
class formatNotice {
public:
    void recording(const std::string& line);
    void forget() { lastLine.clear(); }

private:
    std::string lastLine;
};

// One capture attempt: no error when it ended because of the stop signal or because the
// default output changed (the attempt logs that); otherwise the error that ended it.
using attemptFunc = std::function<Error()>;

// Runs attempts until the stop signal and then returns no error. A failure is logged
// ("perekaman audio berhenti (...), mencoba lagi..."; the same failure again at most once a
// minute, log_limit.hpp) and the next attempt waits for the
// pause; an attempt that ended without error is followed at once, so that capture moves
// to a new default output without a gap. Nothing is logged once the stop signal is raised.
// An attempt ends without error when no phone wants audio any more; the next one then
// starts once some phone does. A failed attempt is retried after the pause whether or not a
// phone waits, so that the format is known (and told) before any phone asks.
Error runCaptureAttempts(StopSignal& stop, std::chrono::steady_clock::duration retryPause, audioDemand& demand,
                         formatNotice& notice, const attemptFunc& attempt);

}  // namespace lirvano
