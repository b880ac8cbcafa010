#include "capture/scheduling_windows.hpp"

#include <avrt.h>

#include <string>

#include "system/log.hpp"
#include "system/syserror_windows.hpp"

namespace lirvano {
namespace {

class windowsSchedulingCalls final : public schedulingApi {
public:
    HANDLE AvSetMmThreadCharacteristicsW(LPCWSTR task, LPDWORD taskIndex) override {
        return ::AvSetMmThreadCharacteristicsW(task, taskIndex);
    }
    BOOL AvRevertMmThreadCharacteristics(HANDLE task) override { return ::AvRevertMmThreadCharacteristics(task); }
    BOOL SetProcessPowerThrottling(PROCESS_POWER_THROTTLING_STATE& state) override {
        return ::SetProcessInformation(::GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof state);
    }
    DWORD GetLastError() override { return ::GetLastError(); }
};

// Controlled and off: no EcoQoS, and timer resolution requests honoured in the background.
constexpr ULONG throttlingControlled =
    PROCESS_POWER_THROTTLING_EXECUTION_SPEED | PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION;

void tellOnce(std::atomic<bool>& told, const std::string& line) {
    if (!told.exchange(true)) logLine(line);
}

}  // namespace

schedulingApi& windowsScheduling() {
    static windowsSchedulingCalls calls;
    return calls;
}

audioScheduling::audioScheduling(schedulingApi& api, schedulingNotes& notes) : api(api) {
    DWORD taskIndex = 0;
    task = api.AvSetMmThreadCharacteristicsW(L"Audio", &taskIndex);
    if (task == nullptr) {
        tellOnce(notes.mmcssTold, "prioritas audio (MMCSS) tidak didapat: " + systemMessageText(api.GetLastError()));
    }
    PROCESS_POWER_THROTTLING_STATE state{PROCESS_POWER_THROTTLING_CURRENT_VERSION, throttlingControlled, 0};
    throttlingOff = api.SetProcessPowerThrottling(state) != 0;
    if (!throttlingOff) {
        tellOnce(notes.throttlingTold,
                 "mode hemat daya (EcoQoS) tidak bisa dimatikan: " + systemMessageText(api.GetLastError()));
    }
}

audioScheduling::~audioScheduling() {
    if (throttlingOff) {
        // Back to the system's own choice.
        PROCESS_POWER_THROTTLING_STATE state{PROCESS_POWER_THROTTLING_CURRENT_VERSION, 0, 0};
        api.SetProcessPowerThrottling(state);
    }
    if (task != nullptr) api.AvRevertMmThreadCharacteristics(task);
}

}  // namespace lirvano
