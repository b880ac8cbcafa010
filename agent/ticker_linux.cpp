#include <thread>

#include "ticker.hpp"

namespace lirvano {
namespace {

class steadyClock final : public tickClock {
public:
    tickTime now() override { return std::chrono::steady_clock::now(); }
    void sleepUntil(tickTime deadline) override { std::this_thread::sleep_until(deadline); }
};

}  // namespace

std::unique_ptr<tickClock> newPreciseClock() { return std::make_unique<steadyClock>(); }

}  // namespace lirvano
