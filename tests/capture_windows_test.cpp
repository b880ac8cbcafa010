// The loopback capture, driven through a recording fake of Windows Core Audio, plus a few
// checks against the real system (under wine there is no sound server, so no output device).
#include "capture/capture_windows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "system/log.hpp"
#include "log_capture.hpp"
#include "system/syserror_windows.hpp"

namespace lirvano {
namespace {

using namespace std::chrono_literals;

// The identifiers as Windows documents them, written independently of the capture's own.
constexpr GUID clsidMMDeviceEnumerator = {0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
constexpr GUID iidIMMDeviceEnumerator = {0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
constexpr GUID iidIAudioClient = {0x1CB9AD4C, 0xDBFA, 0x4C32, {0xB1, 0x78, 0xC2, 0xF5, 0x68, 0xA7, 0x03, 0xB2}};
constexpr GUID iidIAudioCaptureClient = {0xC8ADBD64, 0xE71E, 0x48A0, {0xA4, 0xDE, 0x18, 0x5C, 0x39, 0x5C, 0xD3, 0x17}};

// Builds a mix format whose derived fields agree with each other: 2 channels of 32 bits give a
// block of 8 bytes, and at 48000 Hz 384000 bytes per second. The channel mask stays 0, so a test
// about speaker positions has to set it itself.
WAVEFORMATEXTENSIBLE extensibleFormat(DWORD data1, WORD bits, WORD channels, DWORD rate) {
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = 0xFFFE;
    f.Format.nChannels = channels;
    f.Format.nSamplesPerSec = rate;
    f.Format.wBitsPerSample = bits;
    f.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
    // The extension counts 22 bytes after the basic header: 2 for the valid bits, 4 for the
    // channel mask and 16 for the sub-format. Tests lower this to 21 to get a format that claims
    // to be extensible but is one byte short.
    f.Format.cbSize = 22;
    f.Samples.wValidBitsPerSample = bits;
    // Only Data1 counts; the rest is deliberately not the KSDATAFORMAT tail.
    f.SubFormat = {data1, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
    return f;
}

// Reuses the extensible layout so that both kinds fit the same variable, then says through cbSize
// 0 that nothing follows the basic header. The leftover sub-format must therefore not influence
// how the capture reads the format.
WAVEFORMATEXTENSIBLE plainFormat(WORD tag, WORD bits, WORD channels, DWORD rate) {
    WAVEFORMATEXTENSIBLE f = extensibleFormat(0, bits, channels, rate);
    f.Format.wFormatTag = tag;
    f.Format.cbSize = 0;
    return f;
}

// Gives the values as they lie in memory, four bytes each. A stereo frame takes two of them, so a
// packet of 2 frames needs four values; the frame count passed to packet() is not checked against
// the bytes.
std::vector<std::uint8_t> floatBytes(std::initializer_list<float> values) {
    std::vector<std::uint8_t> out(values.size() * 4);
    std::memcpy(out.data(), values.begin(), out.size());
    return out;
}

// One entry of what the fake device delivers, in order.
struct scriptEntry {
    UINT32 frames = 0;  // 0: GetNextPacketSize reports no packet (the drain ends)
    DWORD flags = 0;
    std::vector<std::uint8_t> bytes;  // empty: GetBuffer hands out a null data pointer
    HRESULT sizeResult = S_OK;        // what GetNextPacketSize returns at this point
    UINT64 qpc = 0;                   // the first frame's position GetBuffer reports (100 ns units)
};

// The position stays 0 here; a test that cares about timing fills in qpc on the returned entry.
scriptEntry packet(UINT32 frames, std::vector<std::uint8_t> bytes, DWORD flags = 0) {
    return {frames, flags, std::move(bytes), S_OK};
}
// Stands for one look at the device that finds nothing. It is used up by a single
// GetNextPacketSize call, so two in a row are two empty looks.
scriptEntry noPacket() { return {}; }
// Has no frames either, so GetNextPacketSize takes it off the script and returns the given code
// instead of S_OK.
scriptEntry sizeFailure(HRESULT hr) { return {0, 0, {}, hr}; }

// Shared by the fake objects of one test: what each call returns, what the device delivers,
// and the record of every call and release.
class fakeCore {
public:
    // An entry stays in force for later calls and later attempts until a test changes it. The name
    // is the whole event text, so failing the release of a four-frame packet takes the key
    // "ReleaseBuffer 4".
    std::map<std::string, HRESULT> results;  // per call name; S_OK when absent
    WAVEFORMATEXTENSIBLE mix = extensibleFormat(3, 32, 2, 48000);
    // Consumed from the front and not refilled: a second attempt on the same core goes on where
    // the first one stopped.
    std::deque<scriptEntry> script;
    // With null here an exhausted script just keeps reporting no packet, and the test has to end
    // the attempt in another way.
    StopSignal* stopWhenScriptEnds = nullptr;  // raised when the script runs out
    IMMNotificationClient* watch = nullptr;    // the registered notification client

    // What the capture passed.
    struct {
        // The fields start at values the capture is not expected to pass: where null or 0 is
        // right, the start is 1, 99 or -1, and the share mode starts as exclusive. An argument
        // that was never recorded thus fails the test instead of matching by accident.
        void* coInitReserved = reinterpret_cast<void*>(1);
        DWORD coInit = 99;
        GUID clsid{}, enumeratorIid{}, clientIid{}, serviceIid{};
        IUnknown* outer = reinterpret_cast<IUnknown*>(1);
        DWORD createContext = 0, activateContext = 0;
        PROPVARIANT* activationParams = reinterpret_cast<PROPVARIANT*>(1);
        int dataFlow = -1, role = -1;
        AUDCLNT_SHAREMODE shareMode = AUDCLNT_SHAREMODE_EXCLUSIVE;
        DWORD streamFlags = 0;
        REFERENCE_TIME duration = 0, periodicity = -1;
        const WAVEFORMATEX* initFormat = nullptr;
        LPCGUID session = reinterpret_cast<LPCGUID>(1);
        // Turns true when GetNextPacketSize is entered with a count other than 0, that is, when
        // the caller left the previous packet's size in its variable.
        bool packetSizeNotReset = false;
    } seen;

    std::function<void(const std::string&)> onCall;  // told of each call, on the calling thread

    // The order matters: the event is recorded, then onCall runs, and the result is looked up
    // last. A callback can therefore still decide the result of the very call it is told about.
    // The lock is already free by then, so the callback may also use count() or events().
    HRESULT call(const std::string& name) {
        record(name);
        if (onCall) onCall(name);
        auto it = results.find(name);
        return it == results.end() ? S_OK : it->second;
    }
    // Event and thread id are added under one lock, which keeps the two lists in step: entry i of
    // one belongs to entry i of the other.
    void record(const std::string& event) {
        std::lock_guard lock(mu);
        log.push_back(event);
        threads.push_back(GetCurrentThreadId());
    }
    // Returns a copy, because the capture's thread may add events while the test looks at them.
    std::vector<std::string> events() const {
        std::lock_guard lock(mu);
        return log;
    }
    std::vector<DWORD> callingThreads() const {
        std::lock_guard lock(mu);
        return threads;
    }
    int count(const std::string& event) const {
        auto all = events();
        return static_cast<int>(std::count(all.begin(), all.end(), event));
    }

    // Hands out a heap copy of the mix format and remembers its address, so that the fake can
    // later tell whether Initialize and CoTaskMemFree were given this very block.
    WAVEFORMATEX* newFormatBlock() {
        auto* block = new WAVEFORMATEXTENSIBLE(mix);
        handedOutFormat = &block->Format;
        return handedOutFormat;
    }
    // A pointer that did not come from newFormatBlock() is recorded under a name of its own and
    // not deleted. Since lifecycleEvents() keeps that name, such a call shows up as a difference
    // in the expected sequence.
    void freeFormatBlock(void* block) {
        record(block == handedOutFormat ? "CoTaskMemFree" : "CoTaskMemFree of a foreign block");
        if (block == handedOutFormat) delete reinterpret_cast<WAVEFORMATEXTENSIBLE*>(handedOutFormat);
    }
    const WAVEFORMATEX* formatBlock() const { return handedOutFormat; }

private:
    mutable std::mutex mu;  // guards log and threads
    std::vector<std::string> log;
    std::vector<DWORD> threads;
    WAVEFORMATEX* handedOutFormat = nullptr;
};

class fakeCaptureClient final : public captureClientApi {
public:
    explicit fakeCaptureClient(fakeCore& core) : core(core) {}
    ~fakeCaptureClient() override { core.record("release capture client"); }

    // Only looks at the front entry when it has frames, and leaves it for GetBuffer to take. An
    // entry without frames is removed here, since no GetBuffer follows it. With the script packet,
    // noPacket the first call tells the packet's size, the second reports 0 and empties the
    // script, and the third raises the stop signal if one is set.
    HRESULT GetNextPacketSize(UINT32* frames) override {
        if (*frames != 0) core.seen.packetSizeNotReset = true;
        HRESULT hr = core.call("GetNextPacketSize");
        if (core.script.empty()) {
            // Raised from inside the call, on the capture's thread. The attempt then still
            // finishes this drain and its release steps before it returns.
            if (core.stopWhenScriptEnds) core.stopWhenScriptEnds->raise();
            *frames = 0;
            return hr;
        }
        *frames = core.script.front().frames;
        if (*frames == 0) {  // a pause in the device's delivery, or a scripted failure
            // The entry's own code replaces what call() found, so a failure can be placed at one
            // point of the delivery, while an entry in results would fail the first look already.
            hr = core.script.front().sizeResult;
            core.script.pop_front();
        }
        return hr;
    }
    // Moves the front packet into current and lends out a pointer to its bytes. That pointer holds
    // until the next GetBuffer, so the packet must not stay in the script, where the pop would
    // destroy it. When the call is set to fail, the packet is left in place and the output
    // arguments are not touched.
    HRESULT GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* devicePosition, UINT64* qpcPosition) override {
        const HRESULT hr = core.call("GetBuffer");
        if (FAILED(hr)) return hr;
        current = std::move(core.script.front());
        core.script.pop_front();
        *data = current.bytes.empty() ? nullptr : current.bytes.data();
        *frames = current.frames;
        *flags = current.flags;
        // Both positions are optional in this call, hence the checks for null. The device position
        // is a constant 0, so timing tests can work through qpc alone.
        if (devicePosition) *devicePosition = 0;
        if (qpcPosition) *qpcPosition = current.qpc;
        return hr;
    }
    // The frame count is part of the event, which lets a test see that exactly the number of
    // frames obtained was given back.
    HRESULT ReleaseBuffer(UINT32 frames) override {
        return core.call("ReleaseBuffer " + std::to_string(frames));
    }

private:
    fakeCore& core;
    scriptEntry current;  // the packet handed out by GetBuffer, valid until the next one
};

class fakeAudioClient final : public audioClientApi {
public:
    explicit fakeAudioClient(fakeCore& core) : core(core) {}
    // The fakes record their release in the destructor. The order in which the capture lets go of
    // its objects thus becomes part of the event list, next to the calls.
    ~fakeAudioClient() override { core.record("release audio client"); }

    HRESULT GetMixFormat(WAVEFORMATEX** format) override {
        const HRESULT hr = core.call("GetMixFormat");
        if (SUCCEEDED(hr)) *format = core.newFormatBlock();
        return hr;
    }
    HRESULT Initialize(AUDCLNT_SHAREMODE shareMode, DWORD streamFlags, REFERENCE_TIME duration,
                       REFERENCE_TIME periodicity, const WAVEFORMATEX* format, LPCGUID session) override {
        // Arguments are stored before the result is decided, so they can be examined after a
        // failing call too.
        core.seen.shareMode = shareMode;
        core.seen.streamFlags = streamFlags;
        core.seen.duration = duration;
        core.seen.periodicity = periodicity;
        core.seen.initFormat = format;
        core.seen.session = session;
        return core.call("Initialize");
    }
    // The client is handed out on success only; after a failure the pointer stays as the caller
    // had it and no release is expected for it.
    HRESULT GetService(REFIID iid, std::unique_ptr<captureClientApi>& service) override {
        core.seen.serviceIid = iid;
        const HRESULT hr = core.call("GetService");
        if (SUCCEEDED(hr)) service = std::make_unique<fakeCaptureClient>(core);
        return hr;
    }
    HRESULT Start() override { return core.call("Start"); }
    HRESULT Stop() override { return core.call("Stop"); }

private:
    fakeCore& core;
};

class fakeDevice final : public deviceApi {
public:
    explicit fakeDevice(fakeCore& core) : core(core) {}
    ~fakeDevice() override { core.record("release device"); }

    HRESULT Activate(REFIID iid, DWORD classContext, PROPVARIANT* params, std::unique_ptr<audioClientApi>& client) override {
        core.seen.clientIid = iid;
        core.seen.activateContext = classContext;
        core.seen.activationParams = params;
        const HRESULT hr = core.call("Activate");
        if (SUCCEEDED(hr)) client = std::make_unique<fakeAudioClient>(core);  // S_FALSE too
        return hr;
    }

private:
    fakeCore& core;
};

class fakeEnumerator final : public deviceEnumeratorApi {
public:
    explicit fakeEnumerator(fakeCore& core) : core(core) {}
    ~fakeEnumerator() override { core.record("release enumerator"); }

    HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, std::unique_ptr<deviceApi>& endpoint) override {
        core.seen.dataFlow = flow;
        core.seen.role = role;
        const HRESULT hr = core.call("GetDefaultAudioEndpoint");
        if (SUCCEEDED(hr)) endpoint = std::make_unique<fakeDevice>(core);
        return hr;
    }
    // Keeps the client only when the registration succeeds. Tests send their notifications through
    // core.watch, which is null before this point and again after the client is taken back.
    HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        const HRESULT hr = core.call("RegisterEndpointNotificationCallback");
        if (SUCCEEDED(hr)) core.watch = client;
        return hr;
    }
    // The comparison has to come before watch is cleared. A client other than the registered one
    // gets a different event name, so an unbalanced pair is visible in the log.
    HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        const bool same = client == core.watch;
        core.watch = nullptr;
        return core.call(same ? "UnregisterEndpointNotificationCallback" : "Unregister of a foreign client");
    }

private:
    fakeCore& core;
};

class fakeAudioSystem final : public audioSystem {
public:
    explicit fakeAudioSystem(fakeCore& core) : core(core) {}

    HRESULT CoInitializeEx(void* reserved, DWORD coInit) override {
        core.seen.coInitReserved = reserved;
        core.seen.coInit = coInit;
        return core.call("CoInitializeEx");
    }
    // Recorded without going through call(): it returns nothing, so there is no result to script,
    // and onCall is not told of it.
    void CoUninitialize() override { core.record("CoUninitialize"); }
    HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                             std::unique_ptr<deviceEnumeratorApi>& enumerator) override {
        core.seen.clsid = clsid;
        core.seen.outer = outer;
        core.seen.createContext = context;
        core.seen.enumeratorIid = iid;
        const HRESULT hr = core.call("CoCreateInstance");
        if (SUCCEEDED(hr)) enumerator = std::make_unique<fakeEnumerator>(core);
        return hr;
    }
    // Recording and deleting both happen in the core, since it knows which block it handed out.
    void CoTaskMemFree(void* block) override { core.freeFormatBlock(block); }

private:
    fakeCore& core;
};

// Records what the capture asks of the scheduler, on which thread; each call succeeds
// unless told otherwise.
class recordingScheduling final : public schedulingApi {
public:
    bool mmcssWorks = true;
    bool throttlingWorks = true;
    // A missing task index changes the recorded text, and so does a task name other than Audio.
    // The handle 0x77 is just a mark that the revert below can recognise; null stands for a
    // refusal.
    HANDLE AvSetMmThreadCharacteristicsW(LPCWSTR task, LPDWORD taskIndex) override {
        note(std::string("join ") + (std::wstring(task) == L"Audio" ? "Audio" : "other") +
             (taskIndex != nullptr ? "" : " without index"));
        return mmcssWorks ? reinterpret_cast<HANDLE>(0x77) : nullptr;
    }
    BOOL AvRevertMmThreadCharacteristics(HANDLE task) override {
        note(task == reinterpret_cast<HANDLE>(0x77) ? "revert" : "revert of a foreign handle");
        return TRUE;
    }
    // Puts the three fields of the request into one line of text, so that a test can compare the
    // whole request and its place in the order at once.
    BOOL SetProcessPowerThrottling(PROCESS_POWER_THROTTLING_STATE& state) override {
        note("throttling version " + std::to_string(state.Version) + " control " + std::to_string(state.ControlMask) +
             " state " + std::to_string(state.StateMask));
        return throttlingWorks ? TRUE : FALSE;
    }
    // A fixed reason for both refusals, so the expected log lines can be built from the system's
    // text for this code.
    DWORD GetLastError() override { return ERROR_ACCESS_DENIED; }

    std::vector<std::string> events() const {
        std::lock_guard lock(mu);
        return calls;
    }
    std::vector<DWORD> callingThreads() const {
        std::lock_guard lock(mu);
        return threads;
    }

private:
    // Calls and thread ids share one lock and keep the same index, as in the fake of the audio
    // system.
    void note(const std::string& call) {
        std::lock_guard lock(mu);
        calls.push_back(call);
        threads.push_back(GetCurrentThreadId());
    }
    mutable std::mutex mu;
    std::vector<std::string> calls;
    std::vector<DWORD> threads;
};

// What one feed delivered. The samples are a copy; storage is the address they had in the
// capture's own buffer and serves only to tell whether two feeds used the same buffer.
struct fedPacket {
    int rate;
    std::vector<std::int16_t> samples;
    const std::int16_t* storage;
};

class CaptureTest : public testing::Test {
protected:
    // By default a test ends when its script does: the empty script raises stop, and runOnce()
    // returns without an error. Tests that end in another way set this pointer to null first.
    CaptureTest() { core.stopWhenScriptEnds = &stop; }

    // The source is built here and not in the fixture, so changes a test makes to fastTiming
    // before this call take effect.
    Error runOnce() {
        wasapiSource source(system, fastTiming);
        return source.runOnce(stop, feedRecorder());
    }
    // Runs on the capture's thread. The samples are copied because the span points into a buffer
    // that later packets overwrite, and they are stored before onFeed is called, so that the hook
    // finds the current block in fed.back(). The event counts samples, not frames: a packet of 2
    // frames gives "feed 4".
    FeedFunc feedRecorder() {
        return [this](int rate, std::span<const std::int16_t> samples) {
            core.record("feed " + std::to_string(samples.size()));
            fed.push_back({rate, {samples.begin(), samples.end()}, samples.data()});
            if (onFeed) onFeed();
        };
    }
    // The events of opening and giving back, without the data path.
    std::vector<std::string> lifecycleEvents() const {
        // Names have to match as a whole. That drops events with a number such as "ReleaseBuffer
        // 4", and also the registration of the notification client, which has tests of its own.
        static const std::vector<std::string> names = {
            "CoInitializeEx", "CoCreateInstance", "GetDefaultAudioEndpoint", "Activate", "GetMixFormat",
            "Initialize", "GetService", "Start", "Stop", "release capture client", "CoTaskMemFree",
            "CoTaskMemFree of a foreign block", "release audio client", "release device", "release enumerator",
            "CoUninitialize"};
        std::vector<std::string> out;
        for (const auto& e : core.events())
            if (std::find(names.begin(), names.end(), e) != names.end()) out.push_back(e);
        return out;
    }

    // Declared before the timing, which holds its address; likewise the core comes before the
    // system that refers to it.
    recordingScheduling scheduling;
    captureTiming fastTiming{1ms, 1ms, newPreciseClock, &scheduling};
    fakeCore core;
    fakeAudioSystem system{core};
    StopSignal stop;
    std::vector<fedPacket> fed;
    std::function<void()> onFeed;
    logCapture log;
};

// The calls that open a stream, in order, each with what gives back its result ("" for none).
const std::vector<std::pair<std::string, std::string>> openingSteps = {
    {"CoInitializeEx", "CoUninitialize"},
    {"CoCreateInstance", "release enumerator"},
    {"GetDefaultAudioEndpoint", "release device"},
    {"Activate", "release audio client"},
    {"GetMixFormat", "CoTaskMemFree"},
    {"Initialize", ""},
    {"GetService", "release capture client"},
    {"Start", "Stop"},
};

// The calls of the first `calls` opening steps, then the release of what the first
// `acquired` of them gave, in reverse order.
std::vector<std::string> expectedLifecycle(std::size_t calls, std::size_t acquired) {
    // For 3 calls with 2 results this gives CoInitializeEx, CoCreateInstance,
    // GetDefaultAudioEndpoint, then release enumerator and CoUninitialize. The failing third call
    // appears among the calls but has nothing to release.
    std::vector<std::string> out;
    for (std::size_t i = 0; i < calls; ++i) out.push_back(openingSteps[i].first);
    // Counts down with an unsigned index: the test happens before the decrement, so the body sees
    // acquired - 1 down to 0 and the loop is skipped when acquired is 0.
    for (std::size_t i = acquired; i-- > 0;)
        if (!openingSteps[i].second.empty()) out.push_back(openingSteps[i].second);
    return out;
}

// One way for an attempt to fail, with the point it reaches. The two counts differ when the last
// call made gave nothing back: a failing Start is call 8, but with 7 results acquired no Stop may
// follow.
struct failureCase {
    std::string name;
    std::string failingCall;  // given `hr`; empty when the fixture is set up otherwise
    HRESULT hr;
    std::string prefix;      // the step's text before the cause
    std::size_t calls;       // opening calls made
    std::size_t acquired;    // of which handed out something to give back
    std::vector<scriptEntry> script;
};

// Lets GoogleTest show the name of a case instead of the bytes of the struct.
void PrintTo(const failureCase& c, std::ostream* os) { *os << c.name; }

// The cast is needed because these literals are above the range of the signed HRESULT; the bits
// stay the same.
const auto wrongEndpoint = static_cast<HRESULT>(0x88890003);  // AUDCLNT_E_WRONG_ENDPOINT_TYPE
const auto elementNotFound = static_cast<HRESULT>(0x80070490);
const auto changedMode = static_cast<HRESULT>(0x80010106);  // RPC_E_CHANGED_MODE

// Initialize has no release step, so a failure in GetService may count 5 or 6 acquired results and
// expect the same sequence. The names become part of the test names and must therefore stay unique
// and free of spaces.
const std::vector<failureCase> failureCases = {
    {"CoInitializeEx", "CoInitializeEx", changedMode, "CoInitializeEx", 1, 0, {}},
    {"CoCreateInstance", "CoCreateInstance", REGDB_E_CLASSNOTREG, "MMDeviceEnumerator", 2, 1, {}},
    {"NoDefaultDevice", "GetDefaultAudioEndpoint", elementNotFound, "tidak ada perangkat output default", 3, 2, {}},
    {"Activate", "Activate", E_NOINTERFACE, "IAudioClient", 4, 3, {}},
    // Activate counts anything but S_OK as failure; the client it did hand out is released.
    {"ActivateSuccessCode", "Activate", S_FALSE, "IAudioClient", 4, 4, {}},
    {"GetMixFormat", "GetMixFormat", E_OUTOFMEMORY, "GetMixFormat", 5, 4, {}},
    {"Initialize", "Initialize", AUDCLNT_E_UNSUPPORTED_FORMAT, "Initialize loopback", 6, 5, {}},
    {"GetService", "GetService", wrongEndpoint, "IAudioCaptureClient", 7, 5, {}},
    {"Start", "Start", AUDCLNT_E_NOT_INITIALIZED, "Start", 8, 7, {}},
    {"GetNextPacketSize", "GetNextPacketSize", AUDCLNT_E_DEVICE_INVALIDATED, "GetNextPacketSize", 8, 8, {}},
    {"GetBuffer", "GetBuffer", AUDCLNT_E_BUFFER_ERROR, "GetBuffer", 8, 8, {packet(4, floatBytes({0, 0, 0, 0, 0, 0, 0, 0}))}},
    {"ReleaseBuffer", "ReleaseBuffer 4", AUDCLNT_E_OUT_OF_ORDER, "ReleaseBuffer", 8, 8,
     {packet(4, floatBytes({0, 0, 0, 0, 0, 0, 0, 0}))}},
    {"GetNextPacketSizeAfterAPacket", "", AUDCLNT_E_SERVICE_NOT_RUNNING, "GetNextPacketSize", 8, 8,
     {packet(1, floatBytes({0, 0})), sizeFailure(AUDCLNT_E_SERVICE_NOT_RUNNING)}},
};

class CaptureFailure : public CaptureTest, public testing::WithParamInterface<failureCase> {};

TEST_P(CaptureFailure, NamesTheStepAndGivesBackWhatWasAcquiredInReverse) {
    const auto& c = GetParam();
    // Cases without a failing call bring their failure in the script instead, as the one that
    // fails on the look after a good packet.
    if (!c.failingCall.empty()) core.results[c.failingCall] = c.hr;
    core.script.assign(c.script.begin(), c.script.end());
    core.stopWhenScriptEnds = nullptr;  // a script running out would otherwise end the attempt

    const Error err = runOnce();

    ASSERT_TRUE(err);
    // The message consists of the step and the system's description, while the cause holds the
    // description alone. The code has to survive the wrapping, so that callers can still tell
    // failures apart.
    EXPECT_EQ(err.message(), c.prefix + ": " + describeHresult(static_cast<std::uint32_t>(c.hr), formatSystemMessage));
    EXPECT_EQ(err.code(), c.hr);
    EXPECT_EQ(err.cause().message(), describeHresult(static_cast<std::uint32_t>(c.hr), formatSystemMessage));
    EXPECT_EQ(lifecycleEvents(), expectedLifecycle(c.calls, c.acquired));
    // Shows that the attempt ended through its error and not because something raised the stop
    // signal.
    EXPECT_FALSE(stop.raised());
}

INSTANTIATE_TEST_SUITE_P(Capture, CaptureFailure, testing::ValuesIn(failureCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(CaptureTest, StopEndsTheAttemptWithoutErrorAndGivesEverythingBack) {
    const Error err = runOnce();  // the empty script raises the stop signal at the first drain
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(lifecycleEvents(), expectedLifecycle(8, 8));
}

TEST_F(CaptureTest, CoInitializeAlreadyDoneIsSuccessAndStillBalanced) {
    // S_FALSE means that COM was already set up on this thread. It still counts as a successful
    // call and needs its CoUninitialize, unlike the failure code in the table above.
    core.results["CoInitializeEx"] = S_FALSE;
    const Error err = runOnce();
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(core.count("CoUninitialize"), 1);
    EXPECT_EQ(lifecycleEvents(), expectedLifecycle(8, 8));
}

TEST_F(CaptureTest, PassesTheDocumentedArguments) {
    ASSERT_FALSE(runOnce());
    const auto& s = core.seen;
    EXPECT_EQ(s.coInitReserved, nullptr);
    EXPECT_EQ(s.coInit, 0u);  // COINIT_MULTITHREADED
    EXPECT_EQ(s.clsid, clsidMMDeviceEnumerator);
    EXPECT_EQ(s.outer, nullptr);
    EXPECT_EQ(s.createContext, 23u);  // CLSCTX_ALL
    EXPECT_EQ(s.enumeratorIid, iidIMMDeviceEnumerator);
    EXPECT_EQ(s.dataFlow, 0);  // eRender
    EXPECT_EQ(s.role, 0);      // eConsole
    EXPECT_EQ(s.clientIid, iidIAudioClient);
    EXPECT_EQ(s.activateContext, 23u);
    EXPECT_EQ(s.activationParams, nullptr);
    EXPECT_EQ(s.shareMode, AUDCLNT_SHAREMODE_SHARED);
    EXPECT_EQ(s.streamFlags, 0x20000u);  // AUDCLNT_STREAMFLAGS_LOOPBACK
    EXPECT_EQ(s.duration, 2000000);      // 200 ms
    EXPECT_EQ(s.periodicity, 0);
    EXPECT_EQ(s.initFormat, core.formatBlock());  // the mix-format block itself
    EXPECT_EQ(s.session, nullptr);
    EXPECT_EQ(s.serviceIid, iidIAudioCaptureClient);
    EXPECT_EQ(core.count("CoTaskMemFree"), 1);
}

// The list covers calls, releases and the feed callback, since all of them are recorded through
// the core. COM is set up per thread, so a release that moved to the test's thread would lie
// outside the CoInitializeEx and CoUninitialize pair.
TEST_F(CaptureTest, EveryCallOfAnAttemptRunsOnOneThreadOfItsOwn) {
    core.script = {packet(1, floatBytes({0, 0}))};
    ASSERT_FALSE(runOnce());
    const auto threads = core.callingThreads();
    ASSERT_FALSE(threads.empty());
    EXPECT_NE(threads.front(), GetCurrentThreadId());
    for (DWORD t : threads) EXPECT_EQ(t, threads.front());
}

TEST_F(CaptureTest, LogsTheFormatOnceStarted) {
    const struct {
        WAVEFORMATEXTENSIBLE mix;
        std::string line;
    } table[] = {
        {extensibleFormat(3, 32, 2, 48000), "merekam output default: 48000 Hz, 2 kanal, float32"},
        {plainFormat(1, 24, 6, 44100), "merekam output default: 44100 Hz, 6 kanal, int24"},
        {extensibleFormat(1, 16, 1, 22050), "merekam output default: 22050 Hz, 1 kanal, int16"},
    };
    // Each row gets a core, a stop signal and a log of its own: the signal stays raised after a
    // row, and the lines of one row must not count for the next.
    for (const auto& row : table) {
        fakeCore rowCore;
        rowCore.mix = row.mix;
        fakeAudioSystem rowSystem(rowCore);
        StopSignal rowStop;
        rowCore.stopWhenScriptEnds = &rowStop;
        logCapture rowLog;
        ASSERT_FALSE(wasapiSource(rowSystem, fastTiming).runOnce(rowStop, [](int, std::span<const std::int16_t>) {}));
        EXPECT_EQ(rowLog.lines(), std::vector<std::string>{row.line});
    }
}

TEST_F(CaptureTest, DrainConvertsAndFeedsEveryPacketUntilNoneIsLeft) {
    core.script = {
        packet(2, floatBytes({0.5f, -0.5f, 1.0f, -1.0f})),
        packet(3, floatBytes({1, 1, 1, 1, 1, 1}), AUDCLNT_BUFFERFLAGS_SILENT),  // data ignored
        packet(1, {}),  // no data pointer
        packet(1, floatBytes({0.25f, 0.75f}), AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY),  // flag ignored
        noPacket(),
    };
    ASSERT_FALSE(runOnce());

    ASSERT_EQ(fed.size(), 4u);
    for (const auto& p : fed) EXPECT_EQ(p.rate, 48000);
    // Samples are scaled by 32767 and cut towards zero: 0.5 * 32767 = 16383.5 gives 16383, and its
    // negative -16383. In the last packet 0.75 * 32767 = 24575.25 gives 24575.
    EXPECT_EQ(fed[0].samples, (std::vector<std::int16_t>{16383, -16383, 32767, -32767}));
    // The packet's bytes are all ones, so zeros here prove that the silent flag wins over the
    // data: 3 frames give 6 zeros.
    EXPECT_EQ(fed[1].samples, std::vector<std::int16_t>(6, 0));
    EXPECT_EQ(fed[2].samples, std::vector<std::int16_t>(2, 0));
    EXPECT_EQ(fed[3].samples, (std::vector<std::int16_t>{8191, 24575}));

    std::vector<std::string> dataPath;
    for (const auto& e : core.events()) {
        const bool ofTheDrain = e == "GetNextPacketSize" || e == "GetBuffer" || e.starts_with("ReleaseBuffer ") ||
                                e.starts_with("feed ");
        if (ofTheDrain) dataPath.push_back(e);
    }
    // The device buffer is released before the feed, so a slow receiver does not hold it. That
    // works only because the samples were converted into the capture's own buffer beforehand.
    const std::vector<std::string> expected = {
        "GetNextPacketSize", "GetBuffer", "ReleaseBuffer 2", "feed 4",  //
        "GetNextPacketSize", "GetBuffer", "ReleaseBuffer 3", "feed 6",  //
        "GetNextPacketSize", "GetBuffer", "ReleaseBuffer 1", "feed 2",  //
        "GetNextPacketSize", "GetBuffer", "ReleaseBuffer 1", "feed 2",  //
        "GetNextPacketSize",                                            // 0: drain ends
        "GetNextPacketSize",                                            // next tick: script over, stop
    };
    EXPECT_EQ(dataPath, expected);
    EXPECT_FALSE(core.seen.packetSizeNotReset);
}

// A clock that only moves when slept on, to each deadline exactly.
class steppingClock final : public tickClock {
public:
    // Refers to the test's variable instead of keeping a time of its own, so the feed hook can
    // read the same time the capture runs on.
    explicit steppingClock(tickTime& time) : time(time) {}
    tickTime now() override { return time; }
    // Returns at once with the time moved forward. A deadline that has already passed leaves the
    // time alone, so the clock never runs backwards.
    void sleepUntil(tickTime deadline) override { time = std::max(time, deadline); }

private:
    tickTime& time;
};

// The loopback hands over nothing while nothing plays. The stream goes on through it: the
// frames given at each poll never run ahead of the time that passed and fall behind it by
// at most three polls, and the first packet after the quiet sits exactly where its device
// position says.
TEST_F(CaptureTest, TenSecondsOfNothingFromTheDeviceAreTenSecondsOfSilence) {
    tickTime now = tickTime(1000s);
    const tickTime start = now;
    // Set before runOnce() builds the source. With polls of 5 ms at 48000 Hz one poll is worth 240
    // frames, the number used throughout this test.
    fastTiming = {5ms, 1ms, [&now] { return std::make_unique<steppingClock>(now); }, &scheduling};
    constexpr UINT64 firstQpc = 123456789;
    constexpr int before = 100, quiet = 2000, after = 100;  // polls of 5 ms
    // The position counts in units of 100 ns, so 50000 is one poll of 5 ms. The poll number goes
    // on counting through the quiet, which puts the first packet afterwards 2001 polls behind the
    // last one before it.
    auto playing = [&](int poll) {
        scriptEntry e = packet(240, {}, AUDCLNT_BUFFERFLAGS_SILENT);
        e.qpc = firstQpc + static_cast<UINT64>(poll) * 50000;
        return e;
    };
    // One packet per poll: each is followed by the drain's empty look.
    for (int poll = 0; poll < before; ++poll) core.script.insert(core.script.end(), {playing(poll), noPacket()});
    // One empty look per poll and nothing else: 2000 polls of 5 ms are the ten seconds.
    for (int poll = 0; poll < quiet; ++poll) core.script.push_back(noPacket());
    for (int poll = before + quiet; poll < before + quiet + after; ++poll)
        core.script.insert(core.script.end(), {playing(poll), noPacket()});

    // The worst values are gathered at each feed and judged after the run, because the hook works
    // on the capture's thread in the middle of a drain.
    std::int64_t total = 0;
    std::int64_t worstAhead = 0, worstBehind = 0;
    onFeed = [&] {
        total += static_cast<std::int64_t>(fed.back().samples.size() / 2);
        // Whole polls since the start, from the stepped clock. The first packet's 240 frames are
        // on time only if one poll has gone by before them.
        const auto polls = static_cast<std::int64_t>((now - start) / 5ms);
        worstAhead = std::max(worstAhead, total - polls * 240);
        // The lag is measured in the quiet part alone, where the frames come from silence counted
        // in. After 150 polls of the run, 36000 frames would be exactly on time and 35280 the
        // least allowed.
        if (polls > before && polls <= before + quiet) worstBehind = std::max(worstBehind, polls * 240 - total);
        // The samples have been counted; the entry itself stays, so its rate can still be checked
        // at the end.
        fed.back().samples.clear();
    };
    ASSERT_FALSE(runOnce());
    // 2200 polls of 240 frames are 528000 frames, or 11 seconds. The total is exact: silence given
    // during the quiet neither repeats nor displaces a frame of the packets after it.
    EXPECT_EQ(total, (before + quiet + after) * 240);
    EXPECT_LE(worstAhead, 0);
    EXPECT_LE(worstBehind, 3 * 240);
    for (const auto& p : fed) EXPECT_EQ(p.rate, 48000);
}

// With no phone wanting audio, one stream is opened at the start only to tell the rate (an
// empty block) and given back at once; when the last phone stops wanting audio, the
// stream is stopped and everything given back, and the next phone gets a fresh stream.
TEST_F(CaptureTest, RecordsOnlyWhileAPhoneWantsAudio) {
    audioDemand demand;
    // The test controls the end of the run itself; a script running out must not raise the signal.
    core.stopWhenScriptEnds = nullptr;
    for (int i = 0; i < 100000; ++i) core.script.push_back(packet(1, {}, AUDCLNT_BUFFERFLAGS_SILENT));
    wasapiSource source(system, fastTiming);
    // The demand has to be set before the thread starts Run(), which decides by it whether to
    // record.
    source.followDemand(demand);
    // Written by the feed on the capture's side and read by the test, hence atomic.
    std::atomic<int> fedCount{0}, announced{0};
    std::thread runner([&] {
        EXPECT_FALSE(source.Run(stop, [&](int rate, std::span<const std::int16_t> samples) {
            if (samples.empty() && rate == 48000) ++announced;
            ++fedCount;
        }));
    });
    // Looks every 5 ms and gives up after 400 rounds, about two seconds, with a last look that
    // decides the result.
    auto waitFor = [](const std::function<bool()>& done) {
        for (int i = 0; i < 400 && !done(); ++i) std::this_thread::sleep_for(5ms);
        return done();
    };
    EXPECT_TRUE(waitFor([&] { return core.count("CoUninitialize") == 1; }));
    // Leaves time for a second stream to be opened wrongly; the counts below must still show one,
    // and one empty block.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(core.count("CoInitializeEx"), 1);
    EXPECT_EQ(fedCount.load(), 1);
    EXPECT_EQ(announced.load(), 1);
    demand.add();
    EXPECT_TRUE(waitFor([&] { return fedCount > 3; }));
    demand.remove();
    EXPECT_TRUE(waitFor([&] { return core.count("CoUninitialize") == 2; }));
    // The stream that only told the rate was started and stopped as well, so the first stream for
    // a phone is the second here and the next phone's is the third.
    EXPECT_EQ(core.count("Stop"), 2);
    demand.add();
    EXPECT_TRUE(waitFor([&] { return core.count("Start") == 3; }));
    stop.raise();
    demand.end();
    // The third stream is given back while Run() returns, so the remaining counts are exact only
    // after the join. The thread also uses variables of this function and must end before they do.
    runner.join();
    EXPECT_EQ(core.count("CoUninitialize"), 3);
    EXPECT_EQ(announced.load(), 1);
    EXPECT_EQ(log.lines().size(), 1u) << "one start line for both streams";
}

// A 96 or 192 kHz output is streamed at 48 kHz: the hello and every block say 48000, and a
// second of the device is a second of the stream.
TEST_F(CaptureTest, HighMixRatesAreStreamedAtFortyEightKilohertz) {
    for (const DWORD rate : {96000u, 192000u}) {
        fakeCore rowCore;
        rowCore.mix = extensibleFormat(3, 32, 2, rate);
        // Each packet is 10 ms of the device at 8 bytes per frame, for example 960 frames and 7680
        // bytes at 96000 Hz. A hundred of them are one second.
        for (int i = 0; i < 100; ++i) {
            rowCore.script.push_back(packet(rate / 100, std::vector<std::uint8_t>(rate / 100 * 8, 0)));
        }
        fakeAudioSystem rowSystem(rowCore);
        StopSignal rowStop;
        rowCore.stopWhenScriptEnds = &rowStop;
        logCapture rowLog;
        std::size_t frames = 0;
        std::set<int> rates;
        ASSERT_FALSE(wasapiSource(rowSystem, fastTiming).runOnce(rowStop, [&](int r, std::span<const std::int16_t> s) {
            rates.insert(r);
            frames += s.size() / 2;
        }));
        EXPECT_EQ(rates, std::set<int>{48000}) << rate;
        // The allowed difference of 48 frames is one millisecond, which leaves room for what the
        // rate conversion holds back or rounds at the ends.
        EXPECT_NEAR(static_cast<double>(frames), 48000, 48) << rate;
        EXPECT_EQ(rowLog.lines(), std::vector<std::string>{"merekam output default: " + std::to_string(rate) +
                                                           " Hz, 2 kanal, float32, dikirim 48000 Hz"});
    }
}

// While it takes packets the capture thread is in MMCSS's "Audio" task and the process out
// of power throttling (execution speed and timer resolution controlled, both off); both are
// given back, on the same thread, when the attempt ends, and not asked for by an attempt
// that never opened its stream.
TEST_F(CaptureTest, TheCaptureThreadAsksForAudioSchedulingAndGivesItBack) {
    core.script = {packet(1, floatBytes({0, 0}))};
    ASSERT_FALSE(runOnce());
    // Control 5 is the sum of execution speed (1) and timer resolution (4): the process decides
    // both, and state 0 switches both off. Control 0 hands the decision back to the system.
    const std::string off = "throttling version 1 control 5 state 0";
    const std::string back = "throttling version 1 control 0 state 0";
    // What was asked for last is given back first, as with the audio objects.
    EXPECT_EQ(scheduling.events(), (std::vector<std::string>{"join Audio", off, back, "revert"}));
    const auto threads = scheduling.callingThreads();
    ASSERT_EQ(threads.size(), 4u);
    EXPECT_EQ(std::count(threads.begin(), threads.end(), threads[0]), 4);
    EXPECT_EQ(threads[0], core.callingThreads().front()) << "the attempt's own thread";
    EXPECT_TRUE(log.lines().size() == 1) << "the start line only";

    // This attempt fails in Activate, before a stream exists. Any request for scheduling made
    // earlier than that would appear in the list, which has to stay empty.
    recordingScheduling unopened;
    fakeCore failing;
    failing.results["Activate"] = E_NOINTERFACE;
    fakeAudioSystem failingSystem(failing);
    StopSignal never;
    EXPECT_TRUE(wasapiSource(failingSystem, {1ms, 1ms, newPreciseClock, &unopened}).runOnce(never, feedRecorder()));
    EXPECT_TRUE(unopened.events().empty());
}

// Refusals cost nothing but one line each, for the source's whole life.
TEST_F(CaptureTest, RefusedSchedulingIsLoggedOnceAndCaptureGoesOn) {
    scheduling.mmcssWorks = false;
    scheduling.throttlingWorks = false;
    int starts = 0;
    // The third Start raises the stop signal, so the refusal has been met on several attempts
    // before the lines are counted.
    core.onCall = [&](const std::string& name) {
        if (name == "Start" && ++starts == 3) stop.raise();
    };
    core.stopWhenScriptEnds = nullptr;
    // The first attempt uses up this packet. Later ones find an empty script and reach the feed
    // hook through the silence that is counted in.
    core.script = {packet(1, floatBytes({0, 0}))};
    // Each attempt ends with the default changed, so that the next one starts at once.
    onFeed = [&] { core.watch->OnDefaultDeviceChanged(eRender, eConsole, L"{other}"); };
    wasapiSource source(system, fastTiming);
    EXPECT_FALSE(source.Run(stop, feedRecorder()));
    const std::string denied = systemMessageText(ERROR_ACCESS_DENIED);
    const auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "prioritas audio (MMCSS) tidak didapat: " + denied), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "mode hemat daya (EcoQoS) tidak bisa dimatikan: " + denied), 1);
    const auto events = scheduling.events();
    // A refused request has no matching return: there is no handle to revert, and the power
    // setting was not changed.
    EXPECT_EQ(std::count(events.begin(), events.end(), "revert"), 0) << "nothing to give back";
    EXPECT_EQ(std::count(events.begin(), events.end(), "throttling version 1 control 0 state 0"), 0);
    EXPECT_GE(fed.size(), 1u);
}

// Silence is only counted in after more than two polls of nothing.
TEST_F(CaptureTest, ShortPausesOfTheDeviceGiveNoSilence) {
    // With the stepped clock the polls are exact. Real sleeps could run long and turn the short
    // pause into one that is filled.
    tickTime now = tickTime(1000s);
    fastTiming = {5ms, 1ms, [&now] { return std::make_unique<steppingClock>(now); }, &scheduling};
    // The first empty entry ends the first drain and the second one makes a whole poll empty; the
    // next poll brings a packet again. One empty poll is below the limit, so the three packets
    // must be the only feeds.
    core.script = {packet(240, {}, AUDCLNT_BUFFERFLAGS_SILENT), noPacket(), noPacket(),
                   packet(240, {}, AUDCLNT_BUFFERFLAGS_SILENT), noPacket(), packet(240, {}, AUDCLNT_BUFFERFLAGS_SILENT)};
    ASSERT_FALSE(runOnce());
    ASSERT_EQ(fed.size(), 3u);
}

TEST_F(CaptureTest, SilentPacketsGiveTwoZerosPerFrameWhateverTheChannels) {
    core.mix = plainFormat(1, 16, 6, 44100);
    // Six channels of 16 bits take 12 bytes per frame. The bytes are 0x7F so that reading them by
    // mistake would give loud samples instead of zeros; the output is stereo, so 5 frames give 10
    // of them.
    core.script = {packet(5, std::vector<std::uint8_t>(5 * 12, 0x7F), AUDCLNT_BUFFERFLAGS_SILENT),
                   packet(2, {})};
    ASSERT_FALSE(runOnce());
    ASSERT_EQ(fed.size(), 2u);
    EXPECT_EQ(fed[0].rate, 44100);
    EXPECT_EQ(fed[0].samples, std::vector<std::int16_t>(10, 0));
    EXPECT_EQ(fed[1].samples, std::vector<std::int16_t>(4, 0));
}

TEST_F(CaptureTest, MultichannelPacketsAreMixedDown) {
    // No channel mask is set here, so the mix cannot go by speaker positions. Six channels at full
    // scale must come out at full scale, neither wrapped round nor beyond the range.
    core.mix = extensibleFormat(3, 32, 6, 48000);
    core.script = {packet(1, floatBytes({1, 1, 1, 1, 1, 1}))};
    ASSERT_FALSE(runOnce());
    ASSERT_EQ(fed.size(), 1u);
    EXPECT_EQ(fed[0].samples, (std::vector<std::int16_t>{32767, 32767}));
}

TEST_F(CaptureTest, MultichannelPacketsFollowTheSpeakerPositionsOfTheMask) {
    core.mix = extensibleFormat(3, 32, 6, 48000);
    // The mask gives the channels their order: bits 1, 2, 4 and 8 are front left, front right,
    // centre and LFE, and 0x200 and 0x400 the two sides. The fifth value of a frame is therefore
    // the left side.
    core.mix.dwChannelMask = 0x60F;  // 5.1 with side speakers: FL FR FC LFE SL SR
    core.script = {packet(2, floatBytes({0, 0, 0, 0, 1, 0,  // side left alone
                                         0, 0, 0, 1, 0, 0}))};  // LFE alone
    ASSERT_FALSE(runOnce());
    ASSERT_EQ(fed.size(), 1u);
    ASSERT_EQ(fed[0].samples.size(), 4u);
    // About 12104: the side channel is heard on the left at reduced level and not at all on the
    // right. The second frame has sound in the LFE channel alone, which is left out of the mix.
    EXPECT_NEAR(fed[0].samples[0], 32767 / 2.7071, 1.0);
    EXPECT_EQ(fed[0].samples[1], 0);
    EXPECT_EQ(fed[0].samples[2], 0);
    EXPECT_EQ(fed[0].samples[3], 0);
}

TEST(MixFormat, ChannelMaskOnlyOfAFullExtensibleFormat) {
    auto f = extensibleFormat(3, 32, 6, 48000);
    f.dwChannelMask = 0x3F;
    EXPECT_EQ(channelMaskOf(f.Format), 0x3Fu);
    // One byte less than a full extension, so the mask must not be read although the tag says
    // extensible. Mask 0 then means that no positions are known.
    f.Format.cbSize = 21;
    EXPECT_EQ(channelMaskOf(f.Format), 0u);
    auto plain = plainFormat(3, 32, 6, 48000);
    plain.dwChannelMask = 0x3F;
    EXPECT_EQ(channelMaskOf(plain.Format), 0u);
}

TEST_F(CaptureTest, StopIsSeenOnlyBetweenDrains) {
    core.stopWhenScriptEnds = nullptr;
    core.script = {packet(1, floatBytes({0, 0})), packet(1, floatBytes({0, 0})), packet(1, floatBytes({0, 0})),
                   noPacket()};
    // The signal is raised with the first packet, yet all three are fed. The four looks are three
    // packets and the one that finds nothing; the stop is noticed before a further drain begins.
    onFeed = [this] { stop.raise(); };
    ASSERT_FALSE(runOnce());
    EXPECT_EQ(fed.size(), 3u);
    EXPECT_EQ(core.count("GetNextPacketSize"), 4);
    EXPECT_EQ(lifecycleEvents(), expectedLifecycle(8, 8));
}

// At 48000 Hz a tenth of a second is 4800 frames. The packets sit on both sides of that limit, and
// comparing the storage addresses shows when a new buffer was made. Keeping the grown one avoids
// an allocation for each large packet that follows.
TEST_F(CaptureTest, SampleBufferHoldsTenthOfASecondAndOnlyGrows) {
    core.mix = plainFormat(1, 16, 2, 48000);  // room for 4800 frames
    auto silent = [](UINT32 frames) { return packet(frames, {}, AUDCLNT_BUFFERFLAGS_SILENT); };
    core.script = {silent(10), silent(4800), silent(4801), silent(10), silent(4801)};
    ASSERT_FALSE(runOnce());
    ASSERT_EQ(fed.size(), 5u);
    EXPECT_EQ(fed[1].storage, fed[0].storage);  // 4800 frames fit the first buffer
    EXPECT_NE(fed[2].storage, fed[1].storage);  // 4801 do not
    EXPECT_EQ(fed[3].storage, fed[2].storage);  // the grown buffer is kept
    EXPECT_EQ(fed[4].storage, fed[2].storage);
    // Two samples per frame: 4801 * 2 = 9602, so the reused buffer is handed on at the packet's
    // length and not at its capacity.
    EXPECT_EQ(fed[4].samples.size(), 9602u);
}

// These formats are rejected by the capture itself and not by a system call, so the error has no
// code and no cause. The message shows the tag in hex and the bits, which is what is needed to
// recognise the format.
TEST_F(CaptureTest, UnsupportedMixFormatsEndTheAttemptWithoutCause) {
    const struct {
        WAVEFORMATEXTENSIBLE mix;
        std::string message;
    } table[] = {
        {plainFormat(1, 8, 2, 48000), "format audio tidak didukung (tag=0x1 bits=8)"},
        {plainFormat(3, 64, 2, 48000), "format audio tidak didukung (tag=0x3 bits=64)"},
        {[] {
             // The tag and bits would be accepted with a full extension; the missing byte alone
             // makes the format unsupported.
             auto f = extensibleFormat(3, 32, 2, 48000);
             f.Format.cbSize = 21;
             return f;
         }(),
         "format audio tidak didukung (tag=0xfffe bits=32)"},
        {plainFormat(0, 16, 2, 48000), "format audio tidak didukung (tag=0x0 bits=16)"},
        {plainFormat(0xA0, 16, 2, 48000), "format audio tidak didukung (tag=0xa0 bits=16)"},
    };
    for (const auto& row : table) {
        fakeCore rowCore;
        rowCore.mix = row.mix;
        fakeAudioSystem rowSystem(rowCore);
        StopSignal rowStop;
        const Error err = wasapiSource(rowSystem, fastTiming).runOnce(rowStop, [](int, std::span<const std::int16_t>) {});
        ASSERT_TRUE(err);
        EXPECT_EQ(err.message(), row.message);
        EXPECT_EQ(err.code(), 0);
        EXPECT_FALSE(err.cause());
        // The format block was acquired and is given back; nothing after it was called (the
        // watch of the default output is checked on its own below).
        std::vector<std::string> lifecycle;
        // The notification client is registered before the format is read, so its two events are
        // taken out here to compare the rest with the common sequence.
        for (const auto& e : rowCore.events())
            if (e.find("NotificationCallback") == std::string::npos) lifecycle.push_back(e);
        EXPECT_EQ(lifecycle, expectedLifecycle(5, 5)) << row.message;
    }
}

TEST(MixFormat, ClassificationTable) {
    auto withCbSize = [](WAVEFORMATEXTENSIBLE f, WORD cbSize) {
        f.Format.cbSize = cbSize;
        return f;
    };
    auto withValidBits = [](WAVEFORMATEXTENSIBLE f, WORD valid) {
        f.Samples.wValidBitsPerSample = valid;
        return f;
    };
    // The sample kind follows from the tag and the container size. 24 valid bits in a 32-bit
    // container are read as int32, because the container decides how far apart the samples lie.
    // Data1 is compared as a whole: 0x10003 ends in the same 16 bits as the float code 3 but is
    // unknown.
    const struct {
        const char* name;
        WAVEFORMATEXTENSIBLE format;
        sampleKind kind;
    } table[] = {
        {"float 32", plainFormat(3, 32, 2, 48000), sampleKind::float32},
        {"float 64", plainFormat(3, 64, 2, 48000), sampleKind::unknown},
        {"float 16", plainFormat(3, 16, 2, 48000), sampleKind::unknown},
        {"pcm 8", plainFormat(1, 8, 2, 48000), sampleKind::unknown},
        {"pcm 16", plainFormat(1, 16, 2, 48000), sampleKind::int16},
        {"pcm 24", plainFormat(1, 24, 2, 48000), sampleKind::int24},
        {"pcm 32", plainFormat(1, 32, 2, 48000), sampleKind::int32},
        {"adpcm 16", plainFormat(2, 16, 2, 48000), sampleKind::unknown},
        {"extensible float, foreign GUID tail", extensibleFormat(3, 32, 2, 48000), sampleKind::float32},
        {"extensible float 64", extensibleFormat(3, 64, 2, 48000), sampleKind::unknown},
        {"extensible pcm 16", extensibleFormat(1, 16, 2, 48000), sampleKind::int16},
        {"extensible pcm 24", extensibleFormat(1, 24, 2, 48000), sampleKind::int24},
        {"extensible 24 in 32", withValidBits(extensibleFormat(1, 32, 2, 48000), 24), sampleKind::int32},
        {"extensible pcm 8", extensibleFormat(1, 8, 2, 48000), sampleKind::unknown},
        {"extensible Data1 0x10003", extensibleFormat(0x10003, 32, 2, 48000), sampleKind::unknown},
        {"extensible Data1 0x10001", extensibleFormat(0x10001, 16, 2, 48000), sampleKind::unknown},
        {"extensible cbSize 21", withCbSize(extensibleFormat(3, 32, 2, 48000), 21), sampleKind::unknown},
        {"extensible cbSize 0", withCbSize(extensibleFormat(1, 16, 2, 48000), 0), sampleKind::unknown},
        {"extensible cbSize 30", withCbSize(extensibleFormat(1, 16, 2, 48000), 30), sampleKind::int16},
        {"plain tag ignores sub-format", [] {
             auto f = plainFormat(1, 16, 2, 48000);
             f.SubFormat.Data1 = 3;
             return f;
         }(), sampleKind::int16},
    };
    for (const auto& row : table) EXPECT_EQ(classifyMixFormat(row.format.Format), row.kind) << row.name;
}

// --- Run: retries ------------------------------------------------------------------------

// Every attempt starts afresh; the same failure is logged once (again after a minute,
// RepeatLimit), a different one at once, so that the PIN stays on the console.
TEST_F(CaptureTest, RunLogsEachFailureOnceAndStartsAfresh) {
    core.results["CoCreateInstance"] = E_FAIL;
    int attempts = 0;
    // Attempts 1 and 2 fail with E_FAIL. The third changes the result before it is looked up, so
    // attempts 3 and 4 already fail with E_OUTOFMEMORY, and the fifth raises the stop. Five
    // failures must leave two lines.
    core.onCall = [&](const std::string& name) {
        if (name != "CoCreateInstance") return;
        ++attempts;
        if (attempts == 3) core.results["CoCreateInstance"] = E_OUTOFMEMORY;
        if (attempts == 5) stop.raise();
    };
    wasapiSource source(system, fastTiming);

    EXPECT_FALSE(source.Run(stop, feedRecorder()));

    auto line = [](HRESULT hr) {
        return "perekaman audio berhenti (MMDeviceEnumerator: " +
               describeHresult(static_cast<std::uint32_t>(hr), formatSystemMessage) +
               "), mencoba lagi...";
    };
    EXPECT_EQ(log.lines(), (std::vector<std::string>{line(E_FAIL), line(E_OUTOFMEMORY)}));
    // COM was set up before the step that fails, so each of the five attempts has to balance it.
    EXPECT_EQ(core.count("CoInitializeEx"), 5);
    EXPECT_EQ(core.count("CoUninitialize"), 5);
}

// An output held in exclusive mode keeps the loopback out; the line says so in plain words,
// once, however often the attempt fails.
TEST_F(CaptureTest, AnOutputHeldInExclusiveModeIsNamedOnce) {
    core.results["Initialize"] = AUDCLNT_E_DEVICE_IN_USE;
    int attempts = 0;
    // Four attempts run into the same refusal, and the stop comes with the last; one line in the
    // log shows that the repeats were held back.
    core.onCall = [&](const std::string& name) {
        if (name == "Initialize" && ++attempts == 4) stop.raise();
    };
    wasapiSource source(system, fastTiming);
    EXPECT_FALSE(source.Run(stop, feedRecorder()));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"perekaman audio berhenti (" + std::string(exclusiveModeText) +
                                                    "), mencoba lagi..."});
    // Checks the wording itself, since the line above would also match if the shared text lost its
    // meaning.
    EXPECT_NE(log.lines().front().find("mode eksklusif"), std::string::npos);
    EXPECT_EQ(attempts, 4);
}

TEST_F(CaptureTest, RunReturnsAtOnceWhenStoppedDuringThePause) {
    core.results["GetDefaultAudioEndpoint"] = elementNotFound;
    std::promise<void> firstFailureLogged;
    // A promise can be fulfilled once and throws on a second try, so the flag lets later log lines
    // pass without touching it.
    log.whenLogged([&, done = false](const std::string&) mutable {
        if (!std::exchange(done, true)) firstFailureLogged.set_value();
    });
    // With a pause of an hour the run can end in time only if the stop signal interrupts the wait.
    wasapiSource source(system, captureTiming{1ms, std::chrono::hours(1), newPreciseClock, &scheduling});
    auto run = std::async(std::launch::async, [&] { return source.Run(stop, feedRecorder()); });

    // The line is logged before the pause, so from here on the run is in its pause or about to
    // enter it, and the stop has to work in both cases.
    ASSERT_EQ(firstFailureLogged.get_future().wait_for(60s), std::future_status::ready);
    stop.raise();
    ASSERT_EQ(run.wait_for(60s), std::future_status::ready) << "Run still waits out its pause";
    EXPECT_FALSE(run.get());
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(core.count("CoInitializeEx"), 1);
}

TEST_F(CaptureTest, RunEndedByStopDuringCaptureLogsNothingMore) {
    // The script runs out after this packet and raises the stop. An attempt that ends so is no
    // failure: no retry line and no second attempt may follow.
    core.script = {packet(1, floatBytes({0, 0}))};
    wasapiSource source(system, fastTiming);
    EXPECT_FALSE(source.Run(stop, feedRecorder()));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"merekam output default: 48000 Hz, 2 kanal, float32"});
    EXPECT_EQ(core.count("CoInitializeEx"), 1);
    EXPECT_EQ(lifecycleEvents(), expectedLifecycle(8, 8));
}

TEST_F(CaptureTest, RunDoesNotLogAFailureThatFollowsTheStop) {
    core.stopWhenScriptEnds = nullptr;
    // The stop is raised while the packet is fed, and the same drain then meets the failing look.
    // The attempt does fail, but after the stop the failure must neither be logged nor lead to a
    // retry.
    core.script = {packet(1, floatBytes({0, 0})), sizeFailure(AUDCLNT_E_DEVICE_INVALIDATED)};
    onFeed = [this] { stop.raise(); };
    wasapiSource source(system, fastTiming);
    EXPECT_FALSE(source.Run(stop, feedRecorder()));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"merekam output default: 48000 Hz, 2 kanal, float32"});
    EXPECT_EQ(core.count("CoInitializeEx"), 1);
}

// --- Following the default output ---------------------------------------------------------

const std::string movedLine = "output default berganti, perekaman pindah ke output baru";

// Calls the registered client from a thread of its own, as the audio service does.
void notifyFromAnotherThread(fakeCore& core, const std::function<void(IMMNotificationClient&)>& notify) {
    // Called from within a feed, so the capture's thread waits here until the notification has
    // been delivered. The client must therefore be able to answer without help from that thread.
    IMMNotificationClient* watch = core.watch;
    ASSERT_NE(watch, nullptr) << "no notification client registered";
    std::thread service([&] { notify(*watch); });
    service.join();
}

TEST_F(CaptureTest, WatchesTheDefaultOutputFromBeforeItIsAskedForUntilTheEnumeratorGoes) {
    ASSERT_FALSE(runOnce());
    std::vector<std::string> order;
    for (const auto& e : core.events()) {
        if (e == "CoCreateInstance" || e.find("Notification") != std::string::npos || e == "GetDefaultAudioEndpoint" ||
            e == "release device" || e == "release enumerator" || e == "Unregister of a foreign client")
            order.push_back(e);
    }
    // Registering comes before the question for the default device, so a change between the two is
    // not missed. The client is taken back while the enumerator it was registered with still
    // exists.
    EXPECT_EQ(order, (std::vector<std::string>{"CoCreateInstance", "RegisterEndpointNotificationCallback",
                                               "GetDefaultAudioEndpoint", "release device",
                                               "UnregisterEndpointNotificationCallback", "release enumerator"}));
}

TEST_F(CaptureTest, ARefusedWatchLeavesTheCaptureWorking) {
    // The fake then keeps no client, so following the default output is lost for this attempt, but
    // the packet is still recorded. A client that was never registered must not be unregistered
    // either.
    core.results["RegisterEndpointNotificationCallback"] = E_OUTOFMEMORY;
    core.script = {packet(1, floatBytes({0.5f, 0.5f}))};
    ASSERT_FALSE(runOnce());
    EXPECT_EQ(fed.size(), 1u);
    EXPECT_EQ(core.count("UnregisterEndpointNotificationCallback"), 0);
    EXPECT_EQ(lifecycleEvents(), expectedLifecycle(8, 8));
}

TEST_F(CaptureTest, TheWatchAnswersAsACOMObject) {
    const GUID iidIMMNotificationClient = {0x7991EEC9, 0x7E89, 0x4D85, {0x83, 0x90, 0x6C, 0x70, 0x3C, 0xEC, 0x60, 0xC0}};
    core.script = {packet(1, floatBytes({0, 0}))};
    // Asked from inside a feed because the client is registered only while an attempt runs. A
    // successful QueryInterface adds a reference, so each of the two is followed by a Release.
    onFeed = [&] {
        IMMNotificationClient* watch = core.watch;
        ASSERT_NE(watch, nullptr);
        void* asked = nullptr;
        EXPECT_EQ(watch->QueryInterface(iidIMMNotificationClient, &asked), S_OK);
        EXPECT_EQ(asked, static_cast<void*>(watch));
        watch->Release();
        EXPECT_EQ(watch->QueryInterface(IID_IUnknown, &asked), S_OK);
        watch->Release();
        EXPECT_EQ(watch->QueryInterface(iidIAudioClient, &asked), E_NOINTERFACE);
        // The pointer still held the earlier answer, so null here shows that a refused request
        // clears it, as COM demands.
        EXPECT_EQ(asked, nullptr);
    };
    ASSERT_FALSE(runOnce());
    EXPECT_EQ(fed.size(), 1u);
}

TEST_F(CaptureTest, OnlyANewRenderDefaultOfTheConsoleRoleEndsTheAttempt) {
    using notification = std::function<void(IMMNotificationClient&)>;
    // Makes a notification that can be stored in the table and sent later. The id is captured as a
    // pointer, which is enough because the ids are string literals.
    auto defaultChanged = [](EDataFlow flow, ERole role, LPCWSTR id) -> notification {
        return [=](IMMNotificationClient& c) { EXPECT_EQ(c.OnDefaultDeviceChanged(flow, role, id), S_OK); };
    };
    // Only the first two rows may end the attempt. A null id means that no output is left; the
    // capture moves then too, and the next attempt finds out whether there is a device.
    const struct {
        const char* name;
        notification notify;
        bool moves;
    } table[] = {
        {"render console", defaultChanged(eRender, eConsole, L"{0.0.0.00000000}.{headphones}"), true},
        {"render console, no device left", defaultChanged(eRender, eConsole, nullptr), true},
        {"render multimedia", defaultChanged(eRender, eMultimedia, L"{x}"), false},
        {"render communications", defaultChanged(eRender, eCommunications, L"{x}"), false},
        {"capture console", defaultChanged(eCapture, eConsole, L"{mic}"), false},
        {"device added", [](IMMNotificationClient& c) { EXPECT_EQ(c.OnDeviceAdded(L"{x}"), S_OK); }, false},
        {"device removed", [](IMMNotificationClient& c) { EXPECT_EQ(c.OnDeviceRemoved(L"{x}"), S_OK); }, false},
        {"state changed", [](IMMNotificationClient& c) { EXPECT_EQ(c.OnDeviceStateChanged(L"{x}", 4), S_OK); }, false},
        {"property changed", [](IMMNotificationClient& c) { EXPECT_EQ(c.OnPropertyValueChanged(L"{x}", PROPERTYKEY{}), S_OK); }, false},
    };
    for (const auto& row : table) {
        fakeCore rowCore;
        fakeAudioSystem rowSystem(rowCore);
        StopSignal rowStop;
        rowCore.stopWhenScriptEnds = &rowStop;
        // The notification goes out with the first packet. The empty look after it ends the drain,
        // so a new default stops the attempt after one packet; otherwise the other two follow and
        // the exhausted script ends it.
        rowCore.script = {packet(1, floatBytes({0, 0})), noPacket(), packet(1, floatBytes({0, 0})),
                          packet(1, floatBytes({0, 0}))};
        logCapture rowLog;
        int fedPackets = 0;
        const Error err = wasapiSource(rowSystem, fastTiming).runOnce(rowStop, [&](int, std::span<const std::int16_t>) {
            if (++fedPackets == 1) notifyFromAnotherThread(rowCore, row.notify);
        });
        EXPECT_FALSE(err) << row.name << ": " << err.message();
        // The two ways to end are told apart by the signal: it stays down when the attempt ended
        // for a new default, and an exhausted script raises it.
        EXPECT_EQ(rowStop.raised(), !row.moves) << row.name;
        EXPECT_EQ(fedPackets, row.moves ? 1 : 3) << row.name;  // a new default ends it after the drain
        std::vector<std::string> expectedLines = {"merekam output default: 48000 Hz, 2 kanal, float32"};
        if (row.moves) expectedLines.push_back(movedLine);
        EXPECT_EQ(rowLog.lines(), expectedLines) << row.name;
        EXPECT_EQ(rowCore.count("UnregisterEndpointNotificationCallback"), 1) << row.name;
        EXPECT_EQ(rowCore.count("CoUninitialize"), 1) << row.name;
    }
}

TEST_F(CaptureTest, RunMovesToTheNewDefaultWithoutThePause) {
    core.stopWhenScriptEnds = nullptr;
    core.script = {packet(1, floatBytes({0.5f, 0.5f})), noPacket()};
    int attempts = 0;
    onFeed = [&] {
        // Sent with the first feed alone, so that the second attempt is not moved on as well.
        if (fed.size() == 1) notifyFromAnotherThread(core, [](IMMNotificationClient& c) {
            c.OnDefaultDeviceChanged(eRender, eConsole, L"{usb headset}");
        });
    };
    log.whenLogged([&](const std::string& line) {
        // The second attempt records the new device; end the run there.
        if (line.starts_with("merekam output default") && ++attempts == 2) stop.raise();
    });
    // The pause of an hour turns a wrong wait after the change into a clear failure of the 60
    // second limit below.
    wasapiSource source(system, captureTiming{1ms, std::chrono::hours(1), newPreciseClock, &scheduling});
    auto run = std::async(std::launch::async, [&] { return source.Run(stop, feedRecorder()); });
    ASSERT_EQ(run.wait_for(60s), std::future_status::ready) << "Run waited out its pause after a new default";
    EXPECT_FALSE(run.get());
    const std::string started = "merekam output default: 48000 Hz, 2 kanal, float32";
    EXPECT_EQ(log.lines(), (std::vector<std::string>{started, movedLine, started}));
    // Two of everything: the move is a complete new attempt with its own COM setup, device and
    // notification client, and the first one's are given back.
    EXPECT_EQ(core.count("CoInitializeEx"), 2);
    EXPECT_EQ(core.count("GetDefaultAudioEndpoint"), 2);
    EXPECT_EQ(core.count("UnregisterEndpointNotificationCallback"), 2);
    EXPECT_EQ(core.count("CoUninitialize"), 2);
}

TEST(Wasapi, NameForTheBanner) {
    EXPECT_EQ(wasapiSource().Name(), "Audio sistem Windows (WASAPI loopback)");
}

// --- System message texts ------------------------------------------------------------------

TEST(SystemMessage, DescribesLookupFailuresWithoutRecursing) {
    const std::uint32_t unknownCode = 0xDEADBEEF;
    const struct {
        const char* name;
        // A string is the text found for a code, a number is the code with which the look-up
        // itself failed. The at() below throws for any code not listed, so an unexpected look-up
        // fails the test.
        std::map<std::uint32_t, std::variant<std::string, std::uint32_t>> answers;
        std::string text;
    } table[] = {
        {"found", {{unknownCode, std::string("Some text")}}, "Some text"},
        {"failure explained",
         {{unknownCode, std::uint32_t{317}}, {317, std::string("The system cannot find message text")}},
         "error 3735928559 (FormatMessage failed with: The system cannot find message text)"},
        {"failure unexplained", {{unknownCode, std::uint32_t{317}}, {317, std::uint32_t{317}}},
         "error 3735928559 (FormatMessage failed with: error 317)"},
    };
    // The failure of the first look-up is explained by a second one. If that fails too, its bare
    // number is used; without the limit of two, code 317 would be looked up for its own failure
    // again and again.
    for (const auto& row : table) {
        int lookups = 0;
        auto lookup = [&](std::uint32_t code) -> std::variant<std::string, std::uint32_t> {
            ++lookups;
            return row.answers.at(code);
        };
        EXPECT_EQ(describeSystemCode(unknownCode, lookup), row.text) << row.name;
        EXPECT_LE(lookups, 2) << row.name;
    }
}

TEST(SystemMessage, SystemTextsHaveNoLineEnd) {
    // Windows ends these texts with a line break, which would split a log line in two.
    for (std::uint32_t code : {0x80070490u, 0x80004005u, 5u}) {
        auto found = formatSystemMessage(code);
        ASSERT_TRUE(std::holds_alternative<std::string>(found)) << code;
        const auto& text = std::get<std::string>(found);
        EXPECT_FALSE(text.empty());
        EXPECT_NE(text.back(), '\n');
        EXPECT_NE(text.back(), '\r');
    }
}

TEST(SystemMessage, CodeWithoutTextNamesTheLookupFailure) {
    const std::string text = systemMessageText(0xDEADBEEF);
    // The number is 0xDEADBEEF in decimal. What stands between the two ends is the system's own
    // text and differs with its language, so it is not compared.
    EXPECT_TRUE(text.starts_with("error 3735928559 (FormatMessage failed with: ")) << text;
    EXPECT_TRUE(text.ends_with(")")) << text;
}

// Most audio-engine codes have no text in the system's tables: the line then names the code
// and gives it in hex, instead of a decimal number and the look-up's own failure.
TEST(SystemMessage, HresultsWithoutTextAreNamedInHex) {
    // Answers as a system without any text would, which forces the fallback: the name and the hex
    // code if the name is known, else the hex code alone.
    const auto noText = [](std::uint32_t) -> std::variant<std::string, std::uint32_t> { return 317u; };
    const struct {
        std::uint32_t hr;
        std::string text;
    } table[] = {
        {0x8889000A, "AUDCLNT_E_DEVICE_IN_USE (0x8889000a)"},
        {0x88890004, "AUDCLNT_E_DEVICE_INVALIDATED (0x88890004)"},
        {0x88890010, "AUDCLNT_E_SERVICE_NOT_RUNNING (0x88890010)"},
        {0x88890003, "AUDCLNT_E_WRONG_ENDPOINT_TYPE (0x88890003)"},
        {0x80004003, "E_POINTER (0x80004003)"},
        {0x80040154, "REGDB_E_CLASSNOTREG (0x80040154)"},
        {0x8889FFFF, "HRESULT 0x8889ffff"},
    };
    for (const auto& row : table) EXPECT_EQ(describeHresult(row.hr, noText), row.text);
    // A text from the system goes before the built-in name, even for a code whose name is known.
    const auto withText = [](std::uint32_t) -> std::variant<std::string, std::uint32_t> { return std::string("Nope."); };
    EXPECT_EQ(describeHresult(0x8889000A, withText), "Nope.");
    EXPECT_EQ(hresultName(0x12345678), "");
}

TEST(SystemMessage, HresultErrorKeepsTheCode) {
    const Error err = hresultError(E_FAIL);
    // The error keeps the signed value while the text is looked up by the unsigned one; both have
    // the bits 0x80004005.
    EXPECT_EQ(err.code(), E_FAIL);
    EXPECT_EQ(err.message(), systemMessageText(0x80004005u));
}

// --- Against the real system: under wine without a sound server there is no output device ----

TEST(WasapiOnThisSystem, AttemptFailsForLackOfAnOutputDevice) {
    // With a sound server there may be an output device, and the attempt would get further than
    // this test expects.
    if (std::getenv("PULSE_SERVER") != nullptr) GTEST_SKIP() << "a sound server is configured";
    StopSignal stop;
    const Error err = wasapiSource().runOnce(stop, [](int, std::span<const std::int16_t>) {});
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.message().starts_with("tidak ada perangkat output default: ")) << err.message();
    // The text after the prefix comes from the system, so only its presence is checked; the code
    // below identifies the reason.
    EXPECT_GT(err.message().size(), std::string("tidak ada perangkat output default: ").size());
    EXPECT_EQ(err.code(), elementNotFound);
}

TEST(WasapiOnThisSystem, RunLogsTheRetryAndEndsOnStop) {
    if (std::getenv("PULSE_SERVER") != nullptr) GTEST_SKIP() << "a sound server is configured";
    StopSignal stop;
    logCapture log;
    // Stops at the first line, which is the failure itself. One attempt is thus enough, and the
    // length of the real pause does not matter.
    log.whenLogged([&](const std::string&) { stop.raise(); });
    EXPECT_FALSE(wasapiSource().Run(stop, [](int, std::span<const std::int16_t>) {}));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("perekaman audio berhenti (tidak ada perangkat output default: ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("), mencoba lagi...")) << lines[0];
}

// Run by tests/wine/capture_pulse.sh with a PulseAudio null sink: wine 8 gets through to
// Initialize but has no render loopback, so GetService fails and Run retries.
TEST(WasapiOnThisSystem, WithSoundServerFailsAtTheCaptureService) {
    // Set by the script, so that an ordinary test run without the null sink skips this case.
    if (std::getenv("LIRVANO_EXPECT_SOUND_SERVER") == nullptr) GTEST_SKIP() << "needs tests/wine/capture_pulse.sh";
    StopSignal stop;
    const Error err = wasapiSource().runOnce(stop, [](int, std::span<const std::int16_t>) {});
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.message().starts_with("IAudioCaptureClient: ")) << err.message();
    // The code names the step's real reason, so a failure of the same step for another cause does
    // not pass.
    EXPECT_EQ(err.code(), wrongEndpoint);

    logCapture log;
    int retries = 0;
    log.whenLogged([&](const std::string& line) {
        if (line.starts_with("perekaman audio berhenti") && ++retries == 2) stop.raise();
    });
    EXPECT_FALSE(wasapiSource().Run(stop, [](int, std::span<const std::int16_t>) {}));
    const std::string retry = "perekaman audio berhenti (" + err.message() + "), mencoba lagi...";
    EXPECT_EQ(log.lines(), std::vector<std::string>(2, retry));
}

}  // namespace
}  // namespace lirvano
