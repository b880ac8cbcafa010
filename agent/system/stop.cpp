#include "system/stop.hpp"

namespace lirvano {

void StopSignal::raise() {
    {
        std::lock_guard lock(mu);
        isRaised = true;
    }
    changed.notify_all();
}

bool StopSignal::raised() const {
    std::lock_guard lock(mu);
    return isRaised;
}

void StopSignal::wait() {
    std::unique_lock lock(mu);
    changed.wait(lock, [this] { return isRaised; });
}

bool StopSignal::waitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu);
    return changed.wait_until(lock, deadline, [this] { return isRaised; });
}

}  // namespace lirvano
