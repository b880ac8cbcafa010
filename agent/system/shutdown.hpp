// The agent's orderly end, which its main thread runs after the stop signal: held input
// released, "berhenti." logged, the log written out. A handler after whose return the
// system ends the process (a closed console window, a log-off) waits for it here.
#pragma once

#include <chrono>
#include <mutex>

#include "system/stop.hpp"

namespace lirvano {

// Lives in the agent's main from the stop signal's creation to the end of the process;
// at most one at a time.
class Shutdown {
public:
    explicit Shutdown(StopSignal& stop);
    ~Shutdown();
    Shutdown(const Shutdown&) = delete;
    Shutdown& operator=(const Shutdown&) = delete;

    // Main calls this when the end's steps are done; the waiters below return.
    void finished();
};

// Raises the agent's stop signal, as Ctrl+C does, and waits until the agent's main has
// run its stop path: everything every connected phone holds down released through the
// injector (behind that phone's earlier input), "berhenti." logged and the log written
// out to standard error. Gives true when that happened within `limit`, false when the
// limit passed first or no agent runs in this process. Any thread may call it, any number
// of times; meant for a console close handler, which must return before the system ends
// the process (Windows allows it about five seconds).
bool stopAgentAndWait(std::chrono::milliseconds limit);

}  // namespace lirvano
