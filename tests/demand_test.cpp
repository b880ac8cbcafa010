// The demand the capture and the tone follow: asleep while no phone wants audio, running
// within a tick of the first phone's request.
#include "capture/demand.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "capture/source.hpp"

namespace lirvano {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

TEST(AudioDemand, CountsThePhonesThatWantAudio) {
    audioDemand demand;
    EXPECT_FALSE(demand.wanted());
    demand.add();
    demand.add();
    demand.remove();
    EXPECT_TRUE(demand.wanted());
    demand.remove();
    EXPECT_FALSE(demand.wanted());
    demand.remove();  // never below none
    demand.add();
    EXPECT_TRUE(demand.wanted());
}

TEST(AudioDemand, AShareCountsOnceWhileSetAndNoMoreOnceGone) {
    audioDemand demand;
    {
        demandShare share(&demand);
        share.set(true);
        share.set(true);
        demandShare other(&demand);
        other.set(true);
        other.set(false);
        EXPECT_TRUE(demand.wanted());
        share.set(false);
        EXPECT_FALSE(demand.wanted());
        share.set(true);
    }
    EXPECT_FALSE(demand.wanted());
    demandShare nowhere(nullptr);
    nowhere.set(true);  // counts nowhere, harms nothing
}

TEST(AudioDemand, AWaitEndsAtTheFirstRequestAtTheStopAndAtTheEnd) {
    audioDemand demand;
    StopSignal stop;
    clock::time_point woke;
    std::thread waiter([&] {
        EXPECT_FALSE(demand.waitUntilWanted(stop));
        woke = clock::now();
    });
    std::this_thread::sleep_for(50ms);
    const clock::time_point asked = clock::now();
    demand.add();
    waiter.join();
    EXPECT_LT(woke - asked, 50ms);
    EXPECT_FALSE(demand.waitUntilWanted(stop));  // wanted already: no wait

    audioDemand ended;
    std::thread endWaiter([&] { EXPECT_TRUE(ended.waitUntilWanted(stop)); });
    ended.end();
    endWaiter.join();
    EXPECT_TRUE(ended.waitUntilWanted(stop));

    audioDemand stopped;
    stop.raise();
    EXPECT_TRUE(stopped.waitUntilWanted(stop));
}

TEST(AudioDemand, AlwaysIsWanted) { EXPECT_TRUE(audioDemand::always().wanted()); }

// The tone produces nothing while no phone wants audio, starts within a tick of the
// request, and sleeps again when the last phone leaves.
TEST(ToneSource, SleepsWhileNoPhoneWantsAudio) {
    audioDemand demand;
    toneSource tone;
    tone.followDemand(demand);
    StopSignal stop;
    std::atomic<int> calls{0}, announced{0};
    std::atomic<clock::rep> firstFeed{0};
    std::thread runner([&] {
        EXPECT_FALSE(tone.Run(stop, [&](int rate, std::span<const std::int16_t> samples) {
            if (samples.empty()) {
                EXPECT_EQ(rate, 48000);
                ++announced;
                return;
            }
            if (calls++ == 0) firstFeed = clock::now().time_since_epoch().count();
        }));
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(announced.load(), 1) << "the rate is told before the sleep";
    const clock::time_point asked = clock::now();
    demand.add();
    for (int i = 0; i < 400 && calls < 5; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_GE(calls.load(), 5);
    EXPECT_LT(clock::time_point(clock::duration(firstFeed.load())) - asked, 100ms);
    demand.remove();
    std::this_thread::sleep_for(50ms);  // a tick to see it
    const int asleepAt = calls.load();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(calls.load(), asleepAt);
    stop.raise();
    demand.end();
    runner.join();
}

}  // namespace
}  // namespace lirvano
