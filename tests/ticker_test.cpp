// The periodic tick: its grid, the dropping of missed ticks and the stop, on a manual clock.
#include "capture/ticker.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace lirvano {
namespace {

using namespace std::chrono_literals;

const tickTime t0 = tickTime(100s);

TEST(NextTick, StaysOnTheGridAndDropsMissedTicks) {
    const struct {
        const char* name;
        tickDuration late;  // how long after the previous due time it is now
        tickDuration next;  // expected, after the previous due time
    } table[] = {
        {"on time", 0ms, 5ms},
        {"a little late", 3ms, 5ms},
        {"just before the next", 4999us, 5ms},
        {"exactly on the next", 5ms, 10ms},
        {"two and a half periods late", 12500us, 15ms},
        {"a second late", 1s, 1005ms},
    };
    for (const auto& row : table) EXPECT_EQ(nextTickAfter(t0, 5ms, t0 + row.late), t0 + row.next) << row.name;
}

// A clock that moves only when slept on: each sleep ends at its deadline plus the lateness
// the test scripts for it.
class manualClock final : public tickClock {
public:
    manualClock(tickTime& time, std::vector<tickTime>& deadlines, std::vector<tickDuration> lateness,
                std::function<void()> onSleep = {})
        : time(time), deadlines(deadlines), lateness(std::move(lateness)), onSleep(std::move(onSleep)) {}
    tickTime now() override { return time; }
    void sleepUntil(tickTime deadline) override {
        deadlines.push_back(deadline);
        const std::size_t i = deadlines.size() - 1;
        if (deadline > time) time = deadline;
        if (i < lateness.size()) time += lateness[i];
        if (onSleep) onSleep();
    }

private:
    tickTime& time;
    std::vector<tickTime>& deadlines;
    std::vector<tickDuration> lateness;
    std::function<void()> onSleep;
};

TEST(ThreadTicker, SleepsToEachTickAndSkipsTheOnesALateWakeMissed) {
    tickTime time = t0;
    std::vector<tickTime> deadlines;
    StopSignal stop;
    threadTicker tick(5ms, std::make_unique<manualClock>(time, deadlines,
                                                        std::vector<tickDuration>{0ms, 1ms, 12ms, 0ms}));
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(tick.wait(stop));
    EXPECT_EQ(tick.started(), t0);
    // The third wake came 12 ms late (at 27 ms): 20 and 25 are gone, 30 is next.
    EXPECT_EQ(deadlines, (std::vector<tickTime>{t0 + 5ms, t0 + 10ms, t0 + 15ms, t0 + 30ms}));
}

TEST(ThreadTicker, SeesTheStopBeforeAndDuringTheSleep) {
    tickTime time = t0;
    std::vector<tickTime> deadlines;
    StopSignal stoppedBefore;
    stoppedBefore.raise();
    threadTicker idle(5ms, std::make_unique<manualClock>(time, deadlines, std::vector<tickDuration>{}));
    EXPECT_TRUE(idle.wait(stoppedBefore));
    EXPECT_TRUE(deadlines.empty()) << "slept although the stop was raised";

    StopSignal stoppedDuring;
    threadTicker busy(5ms, std::make_unique<manualClock>(time, deadlines, std::vector<tickDuration>{},
                                                        [&] { stoppedDuring.raise(); }));
    EXPECT_TRUE(busy.wait(stoppedDuring));
    EXPECT_EQ(deadlines.size(), 1u);
}

TEST(ThreadTicker, ThePlatformClockNeverWakesEarly) {
    auto clock = newPreciseClock();
    for (auto wait : {0ms, 1ms, 5ms}) {
        const tickTime deadline = clock->now() + wait;
        clock->sleepUntil(deadline);
        EXPECT_GE(std::chrono::steady_clock::now(), deadline);
    }
}

}  // namespace
}  // namespace lirvano
