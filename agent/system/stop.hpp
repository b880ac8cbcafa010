// The stop signal: raised once (by the console interrupt), seen by the main task, the
// audio task and the serving task.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace lirvano {

class StopSignal {
public:
    void raise();
    bool raised() const;
    void wait();
    // Waits until the signal is raised or the deadline passes; true when raised.
    bool waitUntil(std::chrono::steady_clock::time_point deadline);
    bool waitFor(std::chrono::steady_clock::duration timeout) {
        return waitUntil(std::chrono::steady_clock::now() + timeout);
    }

private:
    mutable std::mutex mu;  // guards isRaised
    std::condition_variable changed;
    bool isRaised = false;
};

}  // namespace lirvano
