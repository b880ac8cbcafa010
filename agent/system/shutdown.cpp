#include "system/shutdown.hpp"

#include <condition_variable>

namespace lirvano {
namespace {

std::mutex mu;  // guards stopSignal and ended
std::condition_variable endedChanged;
StopSignal* stopSignal = nullptr;  // the living Shutdown's
bool ended = false;

}  // namespace

Shutdown::Shutdown(StopSignal& stop) {
    std::lock_guard lock(mu);
    stopSignal = &stop;
    ended = false;
}

Shutdown::~Shutdown() {
    std::lock_guard lock(mu);
    stopSignal = nullptr;
}

void Shutdown::finished() {
    {
        std::lock_guard lock(mu);
        ended = true;
    }
    endedChanged.notify_all();
}

bool stopAgentAndWait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu);
    if (!stopSignal) return false;
    stopSignal->raise();
    return endedChanged.wait_for(lock, limit, [] { return ended; });
}

}  // namespace lirvano
