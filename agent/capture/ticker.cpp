#include "capture/ticker.hpp"

namespace lirvano {

tickTime nextTickAfter(tickTime previousDue, tickDuration period, tickTime now) {
    tickTime next = previousDue + period;
    if (next <= now) next += ((now - next) / period + 1) * period;
    return next;
}

threadTicker::threadTicker(tickDuration period, std::unique_ptr<tickClock> clock)
    : clock(std::move(clock)), period(period), start(this->clock->now()), next(start + period), wokeAt(start) {}

bool threadTicker::wait(StopSignal& stop) {
    if (stop.raised()) return true;
    clock->sleepUntil(next);
    wokeAt = clock->now();
    next = nextTickAfter(next, period, wokeAt);
    return stop.raised();
}

}  // namespace lirvano
