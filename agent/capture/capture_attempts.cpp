#include "capture/capture_attempts.hpp"

#include "system/log.hpp"
#include "system/log_limit.hpp"

namespace lirvano {

void formatNotice::recording(const std::string& line) {
    if (line == lastLine) return;
    lastLine = line;
    logLine(line);
}

Error runCaptureAttempts(StopSignal& stop, std::chrono::steady_clock::duration retryPause, audioDemand& demand,
                         formatNotice& notice, const attemptFunc& attempt) {
    repeatLimit repeats;
    for (;;) {
        const Error failure = attempt();
        if (stop.raised()) return {};
        if (!failure) {
            if (demand.waitUntilWanted(stop)) return {};
            continue;
        }
        notice.forget();
        const std::string line = "perekaman audio berhenti (" + failure.message() + "), mencoba lagi...";
        if (repeats.allows(line, std::chrono::steady_clock::now())) logLine(line);
        if (stop.waitFor(retryPause)) return {};
    }
}

}  // namespace lirvano
