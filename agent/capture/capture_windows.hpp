// Loopback capture of the default output device through the Windows audio engine, and the
// seam its tests drive it through. Windows only.
//
// The seam has one small interface per Core Audio object a capture attempt uses; each
// method mirrors the COM method of the same name (same arguments, same HRESULT), except that
// an object handed out is owned by a std::unique_ptr and destroying it is its Release.
// windowsAudioSystem() is the real thing; tests pass a recording fake.
#pragma once

#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "text/error.hpp"
#include "capture/capture_attempts.hpp"
#include "capture/pcm.hpp"
#include "capture/scheduling_windows.hpp"
#include "capture/source.hpp"
#include "capture/ticker.hpp"
#include "system/stop.hpp"

namespace lirvano {

class captureClientApi {
public:
    virtual ~captureClientApi() = default;
    virtual HRESULT GetNextPacketSize(UINT32* frames) = 0;
    virtual HRESULT GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* devicePosition,
                              UINT64* qpcPosition) = 0;
    virtual HRESULT ReleaseBuffer(UINT32 frames) = 0;
};

class audioClientApi {
public:
    virtual ~audioClientApi() = default;
    // The block is the caller's, to be given back with audioSystem::CoTaskMemFree.
    virtual HRESULT GetMixFormat(WAVEFORMATEX** format) = 0;
    virtual HRESULT Initialize(AUDCLNT_SHAREMODE shareMode, DWORD streamFlags, REFERENCE_TIME bufferDuration,
                               REFERENCE_TIME periodicity, const WAVEFORMATEX* format, LPCGUID sessionGuid) = 0;
    virtual HRESULT GetService(REFIID iid, std::unique_ptr<captureClientApi>& service) = 0;
    virtual HRESULT Start() = 0;
    virtual HRESULT Stop() = 0;
};

class deviceApi {
public:
    virtual ~deviceApi() = default;
    virtual HRESULT Activate(REFIID iid, DWORD classContext, PROPVARIANT* activationParams,
                             std::unique_ptr<audioClientApi>& client) = 0;
};

class deviceEnumeratorApi {
public:
    virtual ~deviceEnumeratorApi() = default;
    virtual HRESULT GetDefaultAudioEndpoint(EDataFlow dataFlow, ERole role, std::unique_ptr<deviceApi>& endpoint) = 0;
    // The client is the caller's; it stays valid until it is unregistered.
    virtual HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient* client) = 0;
    virtual HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient* client) = 0;
};

// The process-wide COM functions an attempt calls.
class audioSystem {
public:
    virtual ~audioSystem() = default;
    virtual HRESULT CoInitializeEx(void* reserved, DWORD coInit) = 0;
    virtual void CoUninitialize() = 0;
    virtual HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD classContext, REFIID iid,
                                     std::unique_ptr<deviceEnumeratorApi>& enumerator) = 0;
    virtual void CoTaskMemFree(void* block) = 0;
};

// Windows Core Audio itself.
audioSystem& windowsAudioSystem();

// Why the capture fails while another program holds the output in exclusive mode.
inline constexpr std::string_view exclusiveModeText =
    "output default sedang dipakai sebuah program dalam mode eksklusif (exclusive mode), jadi suaranya tidak bisa "
    "direkam; tutup program itu, atau matikan \"Allow applications to take exclusive control of this device\" di "
    "Pengaturan suara > perangkat output > Properties > Advanced";

// The capture's kind of samples for a mix format; unknown when the format is not supported.
// Only the tag, the bits per sample and, for the extensible form with cbSize >= 22, the
// first 32-bit field of the sub-format are looked at.
sampleKind classifyMixFormat(const WAVEFORMATEX& format);

// The speaker positions of an extensible format with cbSize >= 22; 0 (none known) otherwise.
std::uint32_t channelMaskOf(const WAVEFORMATEX& format);

struct captureTiming {
    std::chrono::steady_clock::duration tick = std::chrono::milliseconds(5);        // poll period
    std::chrono::steady_clock::duration retryPause = std::chrono::seconds(1);       // after a failure
    // The clock the poll sleeps on and silence is counted by (tests pass a manual one).
    std::function<std::unique_ptr<tickClock>()> clock = newPreciseClock;
    // What the capture thread asks of the scheduler while it captures; none: Windows' own.
    schedulingApi* scheduling = nullptr;
};

// The default output device, recorded through shared-mode loopback. While nothing plays the
// loopback delivers no packets; after more than two polls without any, the capture gives
// silence for the time that passed, so the stream goes on (silence_fill.hpp). Any failure ends the
// attempt; Run logs it and starts afresh (new COM objects, the then default device) later.
// When another device becomes the default output (headphones plugged in, a Bluetooth
// speaker connected), the attempt ends at once and the next one records the new default
// without the pause.
class wasapiSource final : public Source {
public:
    wasapiSource();  // Windows Core Audio, default timing
    wasapiSource(audioSystem& system, captureTiming timing);

    std::string Name() const override;
    // Never returns an error: retries until the stop signal, then returns none.
    Error Run(StopSignal& stop, const FeedFunc& feed) override;
    // One attempt, on a thread of its own: no error when it ended because of the stop
    // signal or because the default output changed, otherwise the error that ended it.
    Error runOnce(StopSignal& stop, const FeedFunc& feed);

private:
    audioSystem* system;
    captureTiming timing;
    formatNotice notice;
    schedulingNotes scheduled;
};

}  // namespace lirvano
