#include <pulse/error.h>
#include <pulse/simple.h>

#include <vector>

#include "capture/capture_attempts.hpp"
#include "capture/capture_pulse.hpp"
#include "system/log.hpp"

namespace lirvano {
namespace {

// The monitor of whatever sink is the default when the stream connects; the server resolves
// the name, so each attempt follows a changed default.
constexpr const char* monitorName = "@DEFAULT_MONITOR@";

Error pulseError(std::string_view step, int code) {
    return Error::wrap(step, Error(pa_strerror(code), code));
}

struct simpleDeleter {
    void operator()(pa_simple* s) const { pa_simple_free(s); }
};

class simpleRecorder final : public pulseRecorder {
public:
    explicit simpleRecorder(pa_simple* stream) : stream(stream) {}

    Error read(std::span<std::int16_t> into) override {
        int code = 0;
        if (pa_simple_read(stream.get(), into.data(), into.size_bytes(), &code) < 0)
            return pulseError("pa_simple_read", code);
        return {};
    }

private:
    std::unique_ptr<pa_simple, simpleDeleter> stream;
};

}  // namespace

Result<std::unique_ptr<pulseRecorder>> openPulseMonitor(const pulseFormat& format) {
    const pa_sample_spec sampleFormat{PA_SAMPLE_S16NE, static_cast<std::uint32_t>(format.rate),
                                      static_cast<std::uint8_t>(format.channels)};
    // A fragment of one read: with the simple API's latency adjustment the server then hands
    // over audio every 10 ms instead of its default of about 2 s.
    const auto fragmentBytes =
        static_cast<std::uint32_t>(framesPerRead(format.rate) * format.channels * 2);
    const pa_buffer_attr attr{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                              static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                              fragmentBytes};
    int code = 0;
    pa_simple* stream = pa_simple_new(nullptr, "Lirvano", PA_STREAM_RECORD, monitorName,
                                      "Audio ke ponsel", &sampleFormat, nullptr, &attr, &code);
    if (stream == nullptr) return pulseError("koneksi ke PulseAudio", code);
    return std::unique_ptr<pulseRecorder>(std::make_unique<simpleRecorder>(stream));
}

std::string pulseSource::Name() const { return "Audio sistem Linux (PulseAudio monitor)"; }

Error pulseSource::runOnce(StopSignal& stop, const FeedFunc& feed) {
    const pulseFormat format;
    auto recorder = open(format);
    if (!recorder) return recorder.error();
    notice.recording("merekam output default: " + std::to_string(format.rate) + " Hz, " +
                     std::to_string(format.channels) + " kanal, " + std::string(String(format.kind)));

    if (!demand().wanted()) feed(format.rate, {});
    std::vector<std::int16_t> block(
        static_cast<std::size_t>(framesPerRead(format.rate) * format.channels));
    // A read returns after one fragment, so the stop signal is seen within about 10 ms.
    // Closing the stream once no phone wants audio leaves the server idle too.
    while (!stop.raised() && demand().wanted()) {
        if (Error err = (*recorder)->read(block)) return err;
        feed(format.rate, block);
    }
    return {};
}

Error pulseSource::Run(StopSignal& stop, const FeedFunc& feed) {
    return runCaptureAttempts(stop, retryPause, demand(), notice, [&] { return runOnce(stop, feed); });
}

}  // namespace lirvano
