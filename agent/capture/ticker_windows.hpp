// The Windows tick clock and the seam its tests drive it through: the kernel timer calls a
// tick clock makes, each mirroring the Windows function of the same name.
#pragma once

#include <windows.h>

#include <memory>

#include "capture/ticker.hpp"

namespace lirvano {

// Windows 10 1803 and later; older systems refuse the flag (ERROR_INVALID_PARAMETER).
inline constexpr DWORD createWaitableTimerHighResolution = 0x2;

class waitableTimerSystem {
public:
    virtual ~waitableTimerSystem() = default;
    // CreateWaitableTimerExW(nullptr, nullptr, flags, TIMER_ALL_ACCESS)
    virtual HANDLE CreateWaitableTimerExW(DWORD flags) = 0;
    // SetWaitableTimer(timer, &dueTime, 0, nullptr, nullptr, FALSE); a negative due time is
    // relative, in 100 ns units.
    virtual BOOL SetWaitableTimer(HANDLE timer, LONGLONG dueTime) = 0;
    virtual DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) = 0;
    virtual BOOL CloseHandle(HANDLE object) = 0;
    virtual UINT timeBeginPeriod(UINT milliseconds) = 0;
    virtual UINT timeEndPeriod(UINT milliseconds) = 0;
};

waitableTimerSystem& kernelTimerSystem();

// A tick clock on a waitable timer of the given system: high resolution where the system
// has it; otherwise a plain timer with the system timer raised to 1 ms until the clock is
// destroyed. Without any timer it sleeps with the standard library.
std::unique_ptr<tickClock> newWaitableTimerClock(waitableTimerSystem& system);

}  // namespace lirvano
