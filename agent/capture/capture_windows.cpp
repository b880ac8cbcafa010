#include "capture/capture_windows.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "capture/capture.hpp"
#include "capture/capture_attempts.hpp"
#include "system/log.hpp"
#include "system/syserror_windows.hpp"
#include "capture/resample.hpp"
#include "capture/silence_fill.hpp"
#include "capture/ticker.hpp"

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
constexpr GUID iidIUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID iidIMMNotificationClient = {
    0x7991EEC9, 0x7E89, 0x4D85, {0x83, 0x90, 0x6C, 0x70, 0x3C, 0xEC, 0x60, 0xC0}};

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
    HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        return com->RegisterEndpointNotificationCallback(client);
    }
    HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        return com->UnregisterEndpointNotificationCallback(client);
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

// Told by the audio service, on a thread of its own, when another device becomes the
// default. It only raises a flag that the capture thread reads after each tick: no COM work
// happens in the callback. It lives in the attempt, which unregisters it before it goes;
// the reference count is kept for COM's rules only.
class defaultOutputWatch final : public IMMNotificationClient {
public:
    bool defaultChanged() const { return changed.load(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (iid == iidIUnknown || iid == iidIMMNotificationClient) {
            *object = static_cast<IMMNotificationClient*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }

    // Only the device that plays the PC's sounds counts: the render default of the console
    // role, which the attempt asked for.
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override {
        if (flow == eRender && role == eConsole) changed.store(true);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

private:
    std::atomic<bool> changed{false};  // set by the audio service's thread, read by the capture thread
    std::atomic<ULONG> references{1};
};

// The watch stays registered with the enumerator while the attempt runs and is unregistered
// before the enumerator is released. A refused registration only costs the following of a
// new default; the capture itself still works.
class watchRegistration {
public:
    watchRegistration() = default;
    watchRegistration(const watchRegistration&) = delete;
    watchRegistration& operator=(const watchRegistration&) = delete;
    ~watchRegistration() {
        if (enumerator) enumerator->UnregisterEndpointNotificationCallback(watch);
    }
    void registerWith(deviceEnumeratorApi& with, defaultOutputWatch& client) {
        if (SUCCEEDED(with.RegisterEndpointNotificationCallback(&client))) {
            enumerator = &with;
            watch = &client;
        }
    }

private:
    deviceEnumeratorApi* enumerator = nullptr;
    defaultOutputWatch* watch = nullptr;
};

struct streamFormat {
    int rate = 0;
    int channels = 0;
    sampleKind kind = sampleKind::unknown;
    std::optional<stereoFold> fold;  // by speaker position, when the format gives them
};

// Everything an attempt acquires, in the order of acquisition: members are destroyed in
// reverse order, which gives back exactly what was acquired on every way out.
struct captureStream {
    explicit captureStream(audioSystem& system) : system(system), apartment(system), format(system) {}

    audioSystem& system;
    comApartment apartment;
    std::unique_ptr<deviceEnumeratorApi> enumerator;
    defaultOutputWatch watch;
    watchRegistration watching;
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
    s.values = {static_cast<int>(mix.nSamplesPerSec), mix.nChannels, classifyMixFormat(mix),
                stereoFold::fromChannelMask(mix.nChannels, channelMaskOf(mix))};
    if (s.values.kind == sampleKind::unknown) {
        return Error("format audio tidak didukung (tag=" + hex(mix.wFormatTag) +
                     " bits=" + std::to_string(mix.wBitsPerSample) + ")");
    }
    return {};
}

// A program holding the output in exclusive mode shuts the shared engine out, and with it
// the loopback; the system's own text for that ("device in use") does not say what to do.
Error initializeError(HRESULT hr) {
    if (hr == AUDCLNT_E_DEVICE_IN_USE) {
        return Error(std::string(exclusiveModeText), static_cast<std::int64_t>(hr));
    }
    return stepError("Initialize loopback", hr);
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
    // Before the default is asked for, so that a change right after it is not missed.
    s.watching.registerWith(*s.enumerator, s.watch);
    if (HRESULT hr = handedOut(s.enumerator->GetDefaultAudioEndpoint(eRender, eConsole, s.device), s.device);
        FAILED(hr)) {
        return stepError("tidak ada perangkat output default", hr);
    }
    if (Error e = activateAudioClient(*s.device, s.client)) return e;
    if (Error e = readMixFormat(s)) return e;
    if (HRESULT hr = s.client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, bufferDuration, 0,
                                          s.format.get(), nullptr);
        FAILED(hr)) {
        return initializeError(hr);
    }
    if (HRESULT hr = handedOut(s.client->GetService(iidIAudioCaptureClient, s.capture), s.capture); FAILED(hr)) {
        return stepError("IAudioCaptureClient", hr);
    }
    if (HRESULT hr = s.client->Start(); FAILED(hr)) return stepError("Start", hr);
    s.started.markStarted(*s.client);
    return {};
}

// The sample buffers of one attempt: the converted packet (reused, so it only grows) and a
// block of zeros for the silence.
struct captureBuffers {
    explicit captureBuffers(int rate)
        : silence(2 * static_cast<std::size_t>(std::max(rate / 50, 1)), 0) {
        samples.reserve(static_cast<std::size_t>(rate / 10) * 2);  // 100 ms of stereo
    }
    std::vector<std::int16_t> samples;
    const std::vector<std::int16_t> silence;  // 20 ms
};

void feedSilence(int rate, std::int64_t frames, const captureBuffers& b, const FeedFunc& feed) {
    const auto chunk = static_cast<std::int64_t>(b.silence.size() / 2);
    for (; frames > 0; frames -= chunk) {
        const auto n = static_cast<std::size_t>(std::min(frames, chunk));
        feed(rate, std::span<const std::int16_t>(b.silence.data(), 2 * n));
    }
}

// The position of a packet's first frame on the device's clock, when GetBuffer gave one.
std::uint64_t packetPosition(DWORD flags, UINT64 qpcPosition) {
    return (flags & AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR) != 0 ? 0 : qpcPosition;
}

// Takes packets until the device reports none, converting each and handing it to feed, with
// the silence that belongs before it. heard tells whether there was any packet.
Error drain(captureStream& s, captureBuffers& b, silenceFill& fill, tickTime now, const FeedFunc& feed,
            bool& heard) {
    heard = false;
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
        heard = true;
        b.samples.clear();
        if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0 || data == nullptr) {
            b.samples.resize(2 * static_cast<std::size_t>(frames), 0);
        } else if (s.values.fold) {
            toStereo16(b.samples, data, frames, s.values.channels, s.values.kind, *s.values.fold);
        } else {
            toStereo16(b.samples, data, frames, s.values.channels, s.values.kind);
        }
        if (HRESULT hr = s.capture->ReleaseBuffer(frames); FAILED(hr)) return stepError("ReleaseBuffer", hr);
        feedSilence(s.values.rate, fill.beforeFrames(now, packetPosition(flags, qpcPosition), frames), b, feed);
        feed(s.values.rate, std::span<const std::int16_t>(b.samples));
    }
}

// The stop signal and a change of the default output are only looked at between drains, so
// a started drain always empties the device buffer.
// Once no phone wants audio the attempt ends: the stream is stopped and everything given
// back, and the audio engine stops waking the agent.
Error capturePackets(captureStream& s, StopSignal& stop, const FeedFunc& phones, const captureTiming& timing,
                     const audioDemand& demand, formatNotice& notice) {
    // Above 48 kHz the phones get the frames brought down to 48 kHz (resample.hpp).
    std::optional<resampler> lower;
    std::vector<std::int16_t> lowered;
    if (s.values.rate > streamedRateLimit) lower.emplace(s.values.rate);
    const FeedFunc feed = !lower ? phones : FeedFunc([&](int, std::span<const std::int16_t> samples) {
        lowered.clear();
        lower->process(samples, lowered);
        phones(lower->outputRate(), lowered);
    });
    notice.recording("merekam output default: " + std::to_string(s.values.rate) + " Hz, " +
                     std::to_string(s.values.channels) + " kanal, " + std::string(String(s.values.kind)) +
                     (lower ? ", dikirim " + std::to_string(streamedRateLimit) + " Hz" : ""));
    if (!demand.wanted()) feed(s.values.rate, {});
    captureBuffers buffers(s.values.rate);
    threadTicker poll(timing.tick, timing.clock());
    silenceFill fill(s.values.rate, 2 * timing.tick, poll.started());
    for (;;) {
        if (poll.wait(stop) || !demand.wanted()) return {};
        if (s.watch.defaultChanged()) {
            logLine("output default berganti, perekaman pindah ke output baru");
            notice.forget();
            return {};
        }
        bool heard = false;
        if (Error e = drain(s, buffers, fill, poll.woke(), feed, heard)) return e;
        if (!heard && !stop.raised()) feedSilence(s.values.rate, fill.quietPoll(poll.woke()), buffers, feed);
    }
}

Error captureAttempt(audioSystem& system, StopSignal& stop, const FeedFunc& feed, const captureTiming& timing,
                     const audioDemand& demand, formatNotice& notice, schedulingNotes& scheduled) {
    captureStream stream(system);
    if (Error e = openStream(stream)) return e;
    // Only while packets are taken: given back before the stream is, when the attempt ends.
    const audioScheduling scheduling(timing.scheduling ? *timing.scheduling : windowsScheduling(), scheduled);
    return capturePackets(stream, stop, feed, timing, demand, notice);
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

std::uint32_t channelMaskOf(const WAVEFORMATEX& format) {
    if (format.wFormatTag != formatTagExtensible || format.cbSize < extensibleExtraBytes) return 0;
    DWORD mask = 0;
    std::memcpy(&mask, reinterpret_cast<const BYTE*>(&format) + offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask),
                sizeof mask);
    return mask;
}

wasapiSource::wasapiSource() : wasapiSource(windowsAudioSystem(), captureTiming{}) {}

wasapiSource::wasapiSource(audioSystem& system, captureTiming timing) : system(&system), timing(timing) {}

std::string wasapiSource::Name() const { return "Audio sistem Windows (WASAPI loopback)"; }

Error wasapiSource::runOnce(StopSignal& stop, const FeedFunc& feed) {
    // A COM apartment belongs to a thread: each attempt gets a thread of its own, so every
    // COM call of the attempt (and feed) runs on it whatever the caller's apartment is.
    Error result;
    std::thread attempt([&] { result = captureAttempt(*system, stop, feed, timing, demand(), notice, scheduled); });
    attempt.join();
    return result;
}

Error wasapiSource::Run(StopSignal& stop, const FeedFunc& feed) {
    return runCaptureAttempts(stop, timing.retryPause, demand(), notice, [&] { return runOnce(stop, feed); });
}

std::unique_ptr<Source> newSystemSource() { return std::make_unique<wasapiSource>(); }

}  // namespace lirvano
