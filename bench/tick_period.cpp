// The capture's 5 ms tick as it really comes: period mean, p50, p99 and max over a few
// seconds, for the agent's tick (the platform's precise clock) beside a plain wait on the
// stop signal's condition variable. Built for Linux and for Windows (run it under wine or
// on a PC): tick_period [ticks]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "system/stop.hpp"
#include "capture/ticker.hpp"

using namespace lirvano;
using clockType = std::chrono::steady_clock;

void report(const char* name, std::vector<double> periods) {
    std::sort(periods.begin(), periods.end());
    double sum = 0;
    for (double p : periods) sum += p;
    auto at = [&](double q) { return periods[static_cast<std::size_t>(q * static_cast<double>(periods.size() - 1))]; };
    std::printf("%-34s mean %.3f ms  p50 %.3f  p99 %.3f  max %.3f  (%zu ticks)\n", name,
                sum / static_cast<double>(periods.size()), at(0.5), at(0.99), periods.back(), periods.size());
}

std::vector<double> measure(int ticks, const std::function<void()>& waitForTick) {
    std::vector<double> periods;
    auto last = clockType::now();
    for (int i = 0; i < ticks; ++i) {
        waitForTick();
        const auto now = clockType::now();
        periods.push_back(std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    }
    return periods;
}

int main(int argc, char** argv) {
    const int ticks = argc > 1 ? std::atoi(argv[1]) : 1000;
    const auto period = std::chrono::milliseconds(5);
    StopSignal stop;

    threadTicker tick(period);
    report("precise clock (the agent's tick)", measure(ticks, [&] { tick.wait(stop); }));

    auto next = clockType::now() + period;
    report("condition variable wait_until", measure(ticks, [&] {
        stop.waitUntil(next);
        next = nextTickAfter(next, period, clockType::now());
    }));
}
