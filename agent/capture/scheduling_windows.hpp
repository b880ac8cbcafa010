// What the capture thread asks of Windows' scheduler while it captures. Windows only.
//
// A 5 ms poll that wakes late lets the device buffer run over. Joining the multimedia class
// scheduler's "Audio" task (MMCSS) raises the thread above ordinary work; opting the process
// out of power throttling (EcoQoS, which Windows 11 applies to a program whose window is
// not in front, as a console agent's usually is not) keeps it off the slow cores and its
// timer precise. Both are given back when capture ends, so an idle agent asks for nothing.
#pragma once

#include <windows.h>

#include <atomic>

namespace lirvano {

// The calls, each as Windows names it, so that tests can pass a recording fake.
class schedulingApi {
public:
    virtual ~schedulingApi() = default;
    // The task's handle, nullptr on failure (the reason in GetLastError).
    virtual HANDLE AvSetMmThreadCharacteristicsW(LPCWSTR task, LPDWORD taskIndex) = 0;
    virtual BOOL AvRevertMmThreadCharacteristics(HANDLE task) = 0;
    // SetProcessInformation(GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof state).
    virtual BOOL SetProcessPowerThrottling(PROCESS_POWER_THROTTLING_STATE& state) = 0;
    virtual DWORD GetLastError() = 0;
};

schedulingApi& windowsScheduling();

// Which failures were logged already: each kind once per source, then never again.
struct schedulingNotes {
    std::atomic<bool> mmcssTold{false};
    std::atomic<bool> throttlingTold{false};
};

// While it lives, the calling thread is in MMCSS's "Audio" task and the process is out of
// power throttling. A failure of either is logged (once, notes) and otherwise ignored.
class audioScheduling {
public:
    audioScheduling(schedulingApi& api, schedulingNotes& notes);
    ~audioScheduling();
    audioScheduling(const audioScheduling&) = delete;
    audioScheduling& operator=(const audioScheduling&) = delete;

private:
    schedulingApi& api;
    HANDLE task = nullptr;
    bool throttlingOff = false;
};

}  // namespace lirvano
