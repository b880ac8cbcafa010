#include "stop.hpp"

namespace lirvano {

void StopSignal::raise() {
    std::vector<std::function<void()>> toRun;
    {
        std::lock_guard lock(mu);
        if (isRaised) return;
        isRaised = true;
        toRun.swap(callbacks);
    }
    changed.notify_all();
    for (auto& fn : toRun) fn();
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

void StopSignal::onRaise(std::function<void()> fn) {
    {
        std::lock_guard lock(mu);
        if (!isRaised) {
            callbacks.push_back(std::move(fn));
            return;
        }
    }
    fn();
}

}  // namespace lirvano
