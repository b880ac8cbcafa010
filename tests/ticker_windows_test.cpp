// The Windows tick clock through a recording fake of the kernel's timer calls.
#include "capture/ticker_windows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lirvano {
namespace {

using namespace std::chrono_literals;

class fakeTimers final : public waitableTimerSystem {
public:
    bool highResolution = true;  // false: Windows older than 10 1803
    bool anyTimer = true;
    std::vector<std::string> calls;
    std::vector<LONGLONG> dueTimes;

    HANDLE CreateWaitableTimerExW(DWORD flags) override {
        calls.push_back("CreateWaitableTimerExW " + std::to_string(flags));
        const bool refused = !anyTimer || (flags == createWaitableTimerHighResolution && !highResolution);
        return refused ? nullptr : timer;
    }
    BOOL SetWaitableTimer(HANDLE t, LONGLONG dueTime) override {
        calls.push_back(t == timer ? "SetWaitableTimer" : "SetWaitableTimer on a foreign handle");
        dueTimes.push_back(dueTime);
        return TRUE;
    }
    DWORD WaitForSingleObject(HANDLE t, DWORD milliseconds) override {
        calls.push_back(std::string(t == timer ? "WaitForSingleObject" : "WaitForSingleObject on a foreign handle") +
                        (milliseconds == INFINITE ? " INFINITE" : " " + std::to_string(milliseconds)));
        return WAIT_OBJECT_0;
    }
    BOOL CloseHandle(HANDLE t) override {
        calls.push_back(t == timer ? "CloseHandle" : "CloseHandle of a foreign handle");
        return TRUE;
    }
    UINT timeBeginPeriod(UINT ms) override {
        calls.push_back("timeBeginPeriod " + std::to_string(ms));
        return 0;
    }
    UINT timeEndPeriod(UINT ms) override {
        calls.push_back("timeEndPeriod " + std::to_string(ms));
        return 0;
    }

private:
    HANDLE timer = reinterpret_cast<HANDLE>(0x1234);
};

TEST(WaitableTimerClock, UsesAHighResolutionTimerWhereThereIsOne) {
    fakeTimers timers;
    {
        auto clock = newWaitableTimerClock(timers);
        clock->sleepUntil(clock->now() + 5ms);
        clock->sleepUntil(clock->now() - 1ms);  // passed already: nothing to wait for
    }
    EXPECT_EQ(timers.calls, (std::vector<std::string>{"CreateWaitableTimerExW 2", "SetWaitableTimer",
                                                      "WaitForSingleObject INFINITE", "CloseHandle"}));
    ASSERT_EQ(timers.dueTimes.size(), 1u);
    // Relative (negative), in 100 ns units, never shorter than what was left.
    EXPECT_LT(timers.dueTimes[0], 0);
    EXPECT_GE(timers.dueTimes[0], -50000);
    EXPECT_LT(timers.dueTimes[0], -40000);
}

TEST(WaitableTimerClock, OnOlderWindowsRaisesTheSystemTimerForItsLifetime) {
    fakeTimers timers;
    timers.highResolution = false;
    {
        auto clock = newWaitableTimerClock(timers);
        clock->sleepUntil(clock->now() + 2ms);
    }
    EXPECT_EQ(timers.calls, (std::vector<std::string>{"CreateWaitableTimerExW 2", "timeBeginPeriod 1",
                                                      "CreateWaitableTimerExW 0", "SetWaitableTimer",
                                                      "WaitForSingleObject INFINITE", "CloseHandle",
                                                      "timeEndPeriod 1"}));
}

TEST(WaitableTimerClock, WithoutAnyTimerStillSleepsToTheDeadline) {
    fakeTimers timers;
    timers.anyTimer = false;
    {
        auto clock = newWaitableTimerClock(timers);
        const tickTime deadline = clock->now() + 2ms;
        clock->sleepUntil(deadline);
        EXPECT_GE(std::chrono::steady_clock::now(), deadline);
    }
    EXPECT_EQ(timers.calls, (std::vector<std::string>{"CreateWaitableTimerExW 2", "timeBeginPeriod 1",
                                                      "CreateWaitableTimerExW 0", "timeEndPeriod 1"}));
}

}  // namespace
}  // namespace lirvano
