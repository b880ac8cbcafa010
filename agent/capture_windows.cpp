#include "capture_windows.hpp"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "capture.hpp"
#include "log.hpp"
#include "syserror_windows.hpp"

namespace lirvano {
namespace {

// Written out rather than taken from the SDK's import libraries.
constexpr GUID clsidMMDeviceEnumerator = {
    0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
constexpr GUID iidIMMDeviceEnumerator = {
    0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
constexpr GUID iidIAudioClient = {
    0x1CB9AD4C, 0xDBFA, 0x4C32, {0xB1, 0x78, 0xC2, 0xF5, 0x68, 0xA7, 0x03, 0xB2}};
constexpr GUID iidIAudioCaptureClient = {
    0xC8ADBD64, 0xE71E, 0x48A0, {0xA4, 0xDE, 0x18, 0x5C, 0x39, 0x5C, 0xD3, 0x17}};

constexpr DWORD classContextAll = CLSCTX_ALL;       // 23
constexpr REFERENCE_TIME bufferDuration = 2000000;  // 200 ms in 100 ns units
constexpr WORD formatTagPcm = 1;
constexpr WORD formatTagFloat = 3;
constexpr WORD formatTagExtensible = 0xFFFE;
constexpr WORD extensibleExtraBytes = 22;  // cbSize that covers the sub-format GUID

// --- Windows Core Audio behind the seam -------------------------------------------------

template <class T>
class comPtr {
public:
    explicit comPtr(T* p) : p(p) {}
    comPtr(comPtr&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
    comPtr(const comPtr&) = delete;
    comPtr& operator=(const comPtr&) = delete;
    ~comPtr() {
        if (p) p->Release();
    }
    T* operator->() const { return p; }

private:
    T* p;
};

// Puts an interface pointer a COM call handed out into the seam's owner (or releases it
// when there is nowhere to put it).
template <class Wrapper, class Api, class Com>
void adopt(Com* raw, std::unique_ptr<Api>& out) {
    comPtr<Com> owner(raw);
    if (raw != nullptr) out = std::make_unique<Wrapper>(std::move(owner));
}

class comCaptureClient final : public captureClientApi {
public:
    explicit comCaptureClient(comPtr<IAudioCaptureClient> com) : com(std::move(com)) {}
    HRESULT GetNextPacketSize(UINT32* frames) override { return com->GetNextPacketSize(frames); }
    HRESULT GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* devicePosition,
                      UINT64* qpcPosition) override {
        return com->GetBuffer(data, frames, flags, devicePosition, qpcPosition);
    }
    HRESULT ReleaseBuffer(UINT32 frames) override { return com->ReleaseBuffer(frames); }

private:
    comPtr<IAudioCaptureClient> com;
};

class comAudioClient final : public audioClientApi {
public:
    explicit comAudioClient(comPtr<IAudioClient> com) : com(std::move(com)) {}
    HRESULT GetMixFormat(WAVEFORMATEX** format) override { return com->GetMixFormat(format); }
    HRESULT Initialize(AUDCLNT_SHAREMODE shareMode, DWORD streamFlags, REFERENCE_TIME duration,
                       REFERENCE_TIME periodicity, const WAVEFORMATEX* format, LPCGUID sessionGuid) override {
        return com->Initialize(shareMode, streamFlags, duration, periodicity, format, sessionGuid);
    }
    HRESULT GetService(REFIID iid, std::unique_ptr<captureClientApi>& service) override {
        IAudioCaptureClient* raw = nullptr;
        const HRESULT hr = com->GetService(iid, reinterpret_cast<void**>(&raw));
        adopt<comCaptureClient>(raw, service);
        return hr;
    }
    HRESULT Start() override { return com->Start(); }
    HRESULT Stop() override { return com->Stop(); }

private:
    comPtr<IAudioClient> com;
};

class comDevice final : public deviceApi {
public:
    explicit comDevice(comPtr<IMMDevice> com) : com(std::move(com)) {}
    HRESULT Activate(REFIID iid, DWORD classContext, PROPVARIANT* activationParams,
                     std::unique_ptr<audioClientApi>& client) override {
        IAudioClient* raw = nullptr;
        const HRESULT hr = com->Activate(iid, classContext, activationParams, reinterpret_cast<void**>(&raw));
        adopt<comAudioClient>(raw, client);
        return hr;
    }

private:
    comPtr<IMMDevice> com;
};

class comDeviceEnumerator final : public deviceEnumeratorApi {
public:
    explicit comDeviceEnumerator(comPtr<IMMDeviceEnumerator> com) : com(std::move(com)) {}
    HRESULT GetDefaultAudioEndpoint(EDataFlow dataFlow, ERole role, std::unique_ptr<deviceApi>& endpoint) override {
        IMMDevice* raw = nullptr;
        const HRESULT hr = com->GetDefaultAudioEndpoint(dataFlow, role, &raw);
        adopt<comDevice>(raw, endpoint);
        return hr;
    }

private:
    comPtr<IMMDeviceEnumerator> com;
};

class comAudioSystem final : public audioSystem {
public:
    HRESULT CoInitializeEx(void* reserved, DWORD coInit) override { return ::CoInitializeEx(reserved, coInit); }
    void CoUninitialize() override { ::CoUninitialize(); }
    HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD classContext, REFIID iid,
                             std::unique_ptr<deviceEnumeratorApi>& enumerator) override {
        IMMDeviceEnumerator* raw = nullptr;
        const HRESULT hr = ::CoCreateInstance(clsid, outer, classContext, iid, reinterpret_cast<void**>(&raw));
        adopt<comDeviceEnumerator>(raw, enumerator);
        return hr;
    }
    void CoTaskMemFree(void* block) override { ::CoTaskMemFree(block); }
};

sampleKind kindOfEncoding(std::uint32_t encoding, WORD bits) {
    if (encoding == formatTagFloat) return bits == 32 ? sampleKind::float32 : sampleKind::unknown;
    if (encoding != formatTagPcm) return sampleKind::unknown;
    switch (bits) {
        case 16: return sampleKind::int16;
        case 24: return sampleKind::int24;
        case 32: return sampleKind::int32;
        default: return sampleKind::unknown;
    }
}

// --- One capture attempt ------------------------------------------------------------------

Error stepError(const char* step, HRESULT hr) { return Error::wrap(step, hresultError(hr)); }

// A call that claims success without handing out its object counts as failed, so that the
// steps after it can rely on the object.
template <class T>
HRESULT handedOut(HRESULT hr, const std::unique_ptr<T>& object) {
    return SUCCEEDED(hr) && !object ? E_POINTER : hr;
}

std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// CoInitializeEx's success, S_OK or S_FALSE (already initialised on this thread), owes one
// CoUninitialize; its failure owes nothing.
class comApartment {
public:
    explicit comApartment(audioSystem& system) : system(system) {}
    comApartment(const comApartment&) = delete;
    comApartment& operator=(const comApartment&) = delete;
    ~comApartment() {
        if (entered) system.CoUninitialize();
    }
    HRESULT enter() {
        const HRESULT hr = system.CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        entered = hr == S_OK || hr == S_FALSE;
        return hr;
    }
    bool isEntered() const { return entered; }

private:
    audioSystem& system;
    bool entered = false;
};

class mixFormatBlock {
public:
    explicit mixFormatBlock(audioSystem& system) : system(system) {}
    mixFormatBlock(const mixFormatBlock&) = delete;
    mixFormatBlock& operator=(const mixFormatBlock&) = delete;
    ~mixFormatBlock() {
        if (block) system.CoTaskMemFree(block);
    }
    WAVEFORMATEX** put() { return &block; }
    const WAVEFORMATEX* get() const { return block; }

private:
    audioSystem& system;
    WAVEFORMATEX* block = nullptr;
};

// A started stream is stopped on the way out.
class startedStream {
public:
    startedStream() = default;
    startedStream(const startedStream&) = delete;
    startedStream& operator=(const startedStream&) = delete;
    ~startedStream() {
        if (client) client->Stop();
    }
    void markStarted(audioClientApi& started) { client = &started; }

private:
    audioClientApi* client = nullptr;
};

struct streamFormat {
    int rate = 0;
    int channels = 0;
    sampleKind kind = sampleKind::unknown;
};

// Everything an attempt acquires, in the order of acquisition: members are destroyed in
// reverse order, which gives back exactly what was acquired on every way out.
struct captureStream {
    explicit captureStream(audioSystem& system) : system(system), apartment(system), format(system) {}

    audioSystem& system;
    comApartment apartment;
    std::unique_ptr<deviceEnumeratorApi> enumerator;
    std::unique_ptr<deviceApi> device;
    std::unique_ptr<audioClientApi> client;
    mixFormatBlock format;
    std::unique_ptr<captureClientApi> capture;
    startedStream started;
    streamFormat values;
};

// Activate must give exactly S_OK: any other code, success codes included, is a failure.
Error activateAudioClient(deviceApi& device, std::unique_ptr<audioClientApi>& client) {
    const HRESULT hr = handedOut(device.Activate(iidIAudioClient, classContextAll, nullptr, client), client);
    if (hr != S_OK) return stepError("IAudioClient", hr);
    return {};
}

Error readMixFormat(captureStream& s) {
    if (HRESULT hr = s.client->GetMixFormat(s.format.put()); FAILED(hr)) return stepError("GetMixFormat", hr);
    if (s.format.get() == nullptr) return stepError("GetMixFormat", E_POINTER);
    const WAVEFORMATEX& mix = *s.format.get();
    s.values = {static_cast<int>(mix.nSamplesPerSec), mix.nChannels, classifyMixFormat(mix)};
    if (s.values.kind == sampleKind::unknown) {
        return Error("format audio tidak didukung (tag=" + hex(mix.wFormatTag) +
                     " bits=" + std::to_string(mix.wBitsPerSample) + ")");
    }
    return {};
}

// Steps up to the started stream.
Error openStream(captureStream& s) {
    if (HRESULT hr = s.apartment.enter(); !s.apartment.isEntered()) return stepError("CoInitializeEx", hr);
    if (HRESULT hr = handedOut(s.system.CoCreateInstance(clsidMMDeviceEnumerator, nullptr, classContextAll,
                                                         iidIMMDeviceEnumerator, s.enumerator),
                               s.enumerator);
        FAILED(hr)) {
        return stepError("MMDeviceEnumerator", hr);
    }
    if (HRESULT hr = handedOut(s.enumerator->GetDefaultAudioEndpoint(eRender, eConsole, s.device), s.device);
        FAILED(hr)) {
        return stepError("tidak ada perangkat output default", hr);
    }
    if (Error e = activateAudioClient(*s.device, s.client)) return e;
    if (Error e = readMixFormat(s)) return e;
    if (HRESULT hr = s.client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, bufferDuration, 0,
                                          s.format.get(), nullptr);
        FAILED(hr)) {
        return stepError("Initialize loopback", hr);
    }
    if (HRESULT hr = handedOut(s.client->GetService(iidIAudioCaptureClient, s.capture), s.capture); FAILED(hr)) {
        return stepError("IAudioCaptureClient", hr);
    }
    if (HRESULT hr = s.client->Start(); FAILED(hr)) return stepError("Start", hr);
    s.started.markStarted(*s.client);
    return {};
}

// Takes packets until the device reports none, converting each into samples (reused, so it
// only grows) and handing it to feed.
Error drain(captureStream& s, std::vector<std::int16_t>& samples, const FeedFunc& feed) {
    for (;;) {
        UINT32 pending = 0;
        if (HRESULT hr = s.capture->GetNextPacketSize(&pending); FAILED(hr)) return stepError("GetNextPacketSize", hr);
        if (pending == 0) return {};

        BYTE* data = nullptr;
        UINT32 frames = 0;
        DWORD flags = 0;
        UINT64 devicePosition = 0;
        UINT64 qpcPosition = 0;
        if (HRESULT hr = s.capture->GetBuffer(&data, &frames, &flags, &devicePosition, &qpcPosition); FAILED(hr)) {
            return stepError("GetBuffer", hr);
        }
        samples.clear();
        if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0 || data == nullptr) {
            samples.resize(2 * static_cast<std::size_t>(frames), 0);
        } else {
            toStereo16(samples, data, frames, s.values.channels, s.values.kind);
        }
        if (HRESULT hr = s.capture->ReleaseBuffer(frames); FAILED(hr)) return stepError("ReleaseBuffer", hr);
        feed(s.values.rate, std::span<const std::int16_t>(samples));
    }
}

// A periodic tick; ticks missed while the previous drain ran long are dropped.
class ticker {
public:
    explicit ticker(std::chrono::steady_clock::duration period)
        : period(period), next(std::chrono::steady_clock::now() + period) {}

    // Waits for the next tick; true when the stop signal came first.
    bool wait(StopSignal& stop) {
        if (stop.waitUntil(next)) return true;
        const auto now = std::chrono::steady_clock::now();
        do next += period;
        while (next <= now);
        return false;
    }

private:
    std::chrono::steady_clock::duration period;
    std::chrono::steady_clock::time_point next;
};

// The stop signal is only looked at between drains, so a started drain always empties the
// device buffer.
Error capturePackets(captureStream& s, StopSignal& stop, const FeedFunc& feed,
                     std::chrono::steady_clock::duration tick) {
    logLine("merekam output default: " + std::to_string(s.values.rate) + " Hz, " + std::to_string(s.values.channels) +
            " kanal, " + std::string(String(s.values.kind)));
    std::vector<std::int16_t> samples;
    samples.reserve(static_cast<std::size_t>(s.values.rate / 10) * 2);  // 100 ms of stereo
    ticker poll(tick);
    for (;;) {
        if (poll.wait(stop)) return {};
        if (Error e = drain(s, samples, feed)) return e;
    }
}

Error captureAttempt(audioSystem& system, StopSignal& stop, const FeedFunc& feed,
                     std::chrono::steady_clock::duration tick) {
    captureStream stream(system);
    if (Error e = openStream(stream)) return e;
    return capturePackets(stream, stop, feed, tick);
}

}  // namespace

audioSystem& windowsAudioSystem() {
    static comAudioSystem system;
    return system;
}

sampleKind classifyMixFormat(const WAVEFORMATEX& format) {
    if (format.wFormatTag != formatTagExtensible) return kindOfEncoding(format.wFormatTag, format.wBitsPerSample);
    if (format.cbSize < extensibleExtraBytes) return sampleKind::unknown;
    // Only the sub-format's Data1 tells PCM from float; the rest of its GUID is not examined.
    std::uint32_t data1 = 0;
    std::memcpy(&data1, reinterpret_cast<const BYTE*>(&format) + offsetof(WAVEFORMATEXTENSIBLE, SubFormat),
                sizeof data1);
    return kindOfEncoding(data1, format.wBitsPerSample);
}

wasapiSource::wasapiSource() : wasapiSource(windowsAudioSystem(), captureTiming{}) {}

wasapiSource::wasapiSource(audioSystem& system, captureTiming timing) : system(&system), timing(timing) {}

std::string wasapiSource::Name() const { return "Audio sistem Windows (WASAPI loopback)"; }

Error wasapiSource::runOnce(StopSignal& stop, const FeedFunc& feed) {
    // A COM apartment belongs to a thread: each attempt gets a thread of its own, so every
    // COM call of the attempt (and feed) runs on it whatever the caller's apartment is.
    Error result;
    std::thread attempt([&] { result = captureAttempt(*system, stop, feed, timing.tick); });
    attempt.join();
    return result;
}

Error wasapiSource::Run(StopSignal& stop, const FeedFunc& feed) {
    for (;;) {
        const Error failure = runOnce(stop, feed);
        if (stop.raised()) return {};
        logLine("perekaman audio berhenti (" + failure.message() + "), mencoba lagi...");
        if (stop.waitFor(timing.retryPause)) return {};
    }
}

std::unique_ptr<Source> newSystemSource() { return std::make_unique<wasapiSource>(); }

}  // namespace lirvano
