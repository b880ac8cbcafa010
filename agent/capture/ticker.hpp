// A periodic tick for the threads that produce audio (the capture's poll, the test tone),
// and the one rule every periodic timer of the agent follows: ticks missed while the
// previous one ran long are dropped, never made up in a burst.
#pragma once

#include <chrono>
#include <memory>

#include "system/stop.hpp"

namespace lirvano {

using tickDuration = std::chrono::steady_clock::duration;
using tickTime = std::chrono::steady_clock::time_point;

// The first due time after `now` on the grid previousDue + k × period (k >= 1).
tickTime nextTickAfter(tickTime previousDue, tickDuration period, tickTime now);

// The clock a ticker reads and sleeps on. The platform's own (newPreciseClock) sleeps to
// the deadline within well under a millisecond; tests pass a manual one.
class tickClock {
public:
    virtual ~tickClock() = default;
    virtual tickTime now() = 0;
    // Returns at or after the deadline.
    virtual void sleepUntil(tickTime deadline) = 0;
};

// On Windows a high-resolution waitable timer (or, on systems older than Windows 10 1803,
// a waitable timer with the system timer at 1 ms for the clock's lifetime): the default
// 15.6 ms timer would send packets in bursts. On Linux the kernel's timers are precise as
// they are. ticker_windows.cpp / ticker_linux.cpp.
std::unique_ptr<tickClock> newPreciseClock();

class threadTicker {
public:
    explicit threadTicker(tickDuration period, std::unique_ptr<tickClock> clock = newPreciseClock());

    // Sleeps until the next tick; true when the stop signal was raised, before the sleep or
    // during it (so a stop is seen within one period).
    bool wait(StopSignal& stop);

    tickTime started() const { return start; }
    // When the last wait() ended, on the clock it read to find the next tick.
    tickTime woke() const { return wokeAt; }

private:
    std::unique_ptr<tickClock> clock;
    tickDuration period;
    tickTime start;
    tickTime next;
    tickTime wokeAt;
};

}  // namespace lirvano
