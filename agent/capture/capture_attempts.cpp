#include "capture/capture_attempts.hpp"

#include "system/log.hpp"

namespace lirvano {

Error runCaptureAttempts(StopSignal& stop, std::chrono::steady_clock::duration retryPause,
                         const attemptFunc& attempt) {
    for (;;) {
        const Error failure = attempt();
        if (stop.raised()) return {};
        if (!failure) continue;
        logLine("perekaman audio berhenti (" + failure.message() + "), mencoba lagi...");
        if (stop.waitFor(retryPause)) return {};
    }
}

}  // namespace lirvano
