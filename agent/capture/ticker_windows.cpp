#include "capture/ticker_windows.hpp"

#include <timeapi.h>

#include <thread>

namespace lirvano {
namespace {

class kernelTimers final : public waitableTimerSystem {
public:
    HANDLE CreateWaitableTimerExW(DWORD flags) override {
        return ::CreateWaitableTimerExW(nullptr, nullptr, flags, TIMER_ALL_ACCESS);
    }
    BOOL SetWaitableTimer(HANDLE timer, LONGLONG dueTime) override {
        LARGE_INTEGER due;
        due.QuadPart = dueTime;
        return ::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
    }
    DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) override {
        return ::WaitForSingleObject(object, milliseconds);
    }
    BOOL CloseHandle(HANDLE object) override { return ::CloseHandle(object); }
    UINT timeBeginPeriod(UINT milliseconds) override { return ::timeBeginPeriod(milliseconds); }
    UINT timeEndPeriod(UINT milliseconds) override { return ::timeEndPeriod(milliseconds); }
};

constexpr UINT finestSystemTimer = 1;  // ms

// Acquired in the constructor in this order (high-resolution timer, or raised system timer
// and plain timer), given back in reverse by the destructor.
class waitableTimerClock final : public tickClock {
public:
    explicit waitableTimerClock(waitableTimerSystem& system) : system(system) {
        timer = system.CreateWaitableTimerExW(createWaitableTimerHighResolution);
        if (timer != nullptr) return;
        raisedSystemTimer = system.timeBeginPeriod(finestSystemTimer) == TIMERR_NOERROR;
        timer = system.CreateWaitableTimerExW(0);
    }
    ~waitableTimerClock() override {
        if (timer != nullptr) system.CloseHandle(timer);
        if (raisedSystemTimer) system.timeEndPeriod(finestSystemTimer);
    }
    waitableTimerClock(const waitableTimerClock&) = delete;
    waitableTimerClock& operator=(const waitableTimerClock&) = delete;

    tickTime now() override { return std::chrono::steady_clock::now(); }

    void sleepUntil(tickTime deadline) override {
        const auto left = deadline - now();
        if (left <= tickDuration::zero()) return;
        // Rounded up, so the wait never ends before the deadline.
        const auto units = (std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() + 99) / 100;
        if (timer != nullptr && system.SetWaitableTimer(timer, -units) &&
            system.WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0) {
            return;
        }
        // MinGW's sleep_until rounds to whole milliseconds and can wake early: sleep again
        // for what is left.
        while (now() < deadline) std::this_thread::sleep_until(deadline);
    }

private:
    waitableTimerSystem& system;
    HANDLE timer = nullptr;
    bool raisedSystemTimer = false;
};

}  // namespace

waitableTimerSystem& kernelTimerSystem() {
    static kernelTimers system;
    return system;
}

std::unique_ptr<tickClock> newWaitableTimerClock(waitableTimerSystem& system) {
    return std::make_unique<waitableTimerClock>(system);
}

std::unique_ptr<tickClock> newPreciseClock() { return newWaitableTimerClock(kernelTimerSystem()); }

}  // namespace lirvano
