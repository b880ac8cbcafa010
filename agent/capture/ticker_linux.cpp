#include <cerrno>
#include <ctime>

#include "capture/ticker.hpp"

namespace lirvano {
namespace {

// One absolute sleep on the clock steady_clock reads (CLOCK_MONOTONIC): no clock reads
// around it to turn the deadline into a length, as sleep_until makes.
class steadyClock final : public tickClock {
public:
    tickTime now() override { return std::chrono::steady_clock::now(); }
    void sleepUntil(tickTime deadline) override {
        const auto since = deadline.time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        timespec due{};
        due.tv_sec = static_cast<time_t>(seconds.count());
        due.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
        }
    }
};

}  // namespace

std::unique_ptr<tickClock> newPreciseClock() { return std::make_unique<steadyClock>(); }

}  // namespace lirvano
