#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <cstring>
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

struct mainloopDeleter {
    void operator()(pa_threaded_mainloop* m) const { pa_threaded_mainloop_free(m); }
};
struct contextDeleter {
    void operator()(pa_context* c) const {
        pa_context_disconnect(c);
        pa_context_unref(c);
    }
};
struct streamDeleter {
    void operator()(pa_stream* s) const {
        pa_stream_disconnect(s);
        pa_stream_unref(s);
    }
};

// Held while calling into libpulse from the audio thread: its own thread runs the callbacks.
class mainloopLock {
public:
    explicit mainloopLock(pa_threaded_mainloop* loop) : loop(loop) { pa_threaded_mainloop_lock(loop); }
    ~mainloopLock() { pa_threaded_mainloop_unlock(loop); }
    mainloopLock(const mainloopLock&) = delete;
    mainloopLock& operator=(const mainloopLock&) = delete;

private:
    pa_threaded_mainloop* loop;
};

// Every callback only wakes the audio thread, which looks at the states itself.
void wake(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }
void wakeOnContext(pa_context*, void* loop) { wake(static_cast<pa_threaded_mainloop*>(loop)); }
void wakeOnStream(pa_stream*, void* loop) { wake(static_cast<pa_threaded_mainloop*>(loop)); }
void wakeOnData(pa_stream*, size_t, void* loop) { wake(static_cast<pa_threaded_mainloop*>(loop)); }
void wakeOnSuccess(pa_stream*, int, void* loop) { wake(static_cast<pa_threaded_mainloop*>(loop)); }

// A recording through the asynchronous API, which (unlike the simple one) can cork a stream.
// A corked stream still holds the monitor's latency at one fragment, so the server's blocks
// stay 10 ms long while nothing is recorded and the first read after uncorking is quick. A
// longer fragment while corked would spare the server those wake-ups, but the first read
// then waits for the rest of the block in progress again (measured: up to the whole block).
class corkableRecorder final : public pulseRecorder {
public:
    ~corkableRecorder() override {
        // The loop's thread ends before the objects it serves are freed.
        if (loop && running) pa_threaded_mainloop_stop(loop.get());
    }

    Error open(const pulseFormat& format) {
        loop.reset(pa_threaded_mainloop_new());
        if (!loop) return Error("pa_threaded_mainloop_new");
        context.reset(pa_context_new(pa_threaded_mainloop_get_api(loop.get()), "Lirvano"));
        if (!context) return Error("pa_context_new");
        pa_context_set_state_callback(context.get(), wakeOnContext, loop.get());
        if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
            return contextError("koneksi ke PulseAudio");
        if (pa_threaded_mainloop_start(loop.get()) < 0) return Error("pa_threaded_mainloop_start");
        running = true;
        mainloopLock lock(loop.get());
        if (Error err = waitForContext()) return err;
        return connectStream(format);
    }

    Error read(std::span<std::int16_t> into) override {
        mainloopLock lock(loop.get());
        auto* out = reinterpret_cast<char*>(into.data());
        std::size_t filled = 0;
        while (filled < into.size_bytes()) {
            if (Error err = brokenStream("pa_stream_peek")) return err;
            const void* data = nullptr;
            std::size_t available = 0;
            if (pa_stream_peek(stream.get(), &data, &available) < 0) return contextError("pa_stream_peek");
            if (available == 0) {
                pa_threaded_mainloop_wait(loop.get());
                continue;
            }
            const std::size_t take = std::min(available - fragmentUsed, into.size_bytes() - filled);
            // A hole in the recording (data is null) is silence.
            if (data != nullptr) {
                std::memcpy(out + filled, static_cast<const char*>(data) + fragmentUsed, take);
            } else {
                std::memset(out + filled, 0, take);
            }
            filled += take;
            fragmentUsed += take;
            if (fragmentUsed == available) dropFragment();
        }
        return {};
    }

    Error pause() override {
        mainloopLock lock(loop.get());
        if (Error err = corked(true)) return err;
        // What arrived before the cork took effect would be played out of time later.
        const void* data = nullptr;
        std::size_t available = 0;
        while (pa_stream_peek(stream.get(), &data, &available) == 0 && available > 0) dropFragment();
        return {};
    }

    Result<bool> resume() override {
        mainloopLock lock(loop.get());
        // A server that went away while the stream was paused is seen here first.
        if (Error err = brokenStream("koneksi ke PulseAudio")) return err;
        auto same = recordsTheDefault();
        if (!same || !*same) return same;
        if (Error err = waitFor(pa_stream_flush(stream.get(), wakeOnSuccess, loop.get()), "pa_stream_flush"))
            return err;
        if (Error err = corked(false)) return err;
        return true;
    }

private:
    Error contextError(std::string_view step) const { return pulseError(step, pa_context_errno(context.get())); }

    Error waitForContext() {
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context.get());
            if (state == PA_CONTEXT_READY) return {};
            if (!PA_CONTEXT_IS_GOOD(state)) return contextError("koneksi ke PulseAudio");
            pa_threaded_mainloop_wait(loop.get());
        }
    }

    Error connectStream(const pulseFormat& format) {
        const pa_sample_spec sampleFormat{PA_SAMPLE_S16NE, static_cast<std::uint32_t>(format.rate),
                                          static_cast<std::uint8_t>(format.channels)};
        stream.reset(pa_stream_new(context.get(), "Audio ke ponsel", &sampleFormat, nullptr));
        if (!stream) return contextError("pa_stream_new");
        pa_stream_set_state_callback(stream.get(), wakeOnStream, loop.get());
        pa_stream_set_read_callback(stream.get(), wakeOnData, loop.get());
        // A fragment of one read: with the latency adjustment the server then hands over
        // audio every 10 ms instead of its default of about 2 s.
        const auto fragmentBytes =
            static_cast<std::uint32_t>(framesPerRead(format.rate) * format.channels * 2);
        const pa_buffer_attr attr{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                                  static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                                  fragmentBytes};
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
        if (pa_stream_connect_record(stream.get(), monitorName, &attr, flags) < 0)
            return contextError("koneksi ke PulseAudio");
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream.get());
            if (state == PA_STREAM_READY) return {};
            if (!PA_STREAM_IS_GOOD(state)) return contextError("koneksi ke PulseAudio");
            pa_threaded_mainloop_wait(loop.get());
        }
    }

    Error brokenStream(std::string_view step) const {
        if (pa_context_get_state(context.get()) != PA_CONTEXT_READY ||
            pa_stream_get_state(stream.get()) != PA_STREAM_READY)
            return contextError(step);
        return {};
    }

    void dropFragment() {
        pa_stream_drop(stream.get());
        fragmentUsed = 0;
    }

    Error corked(bool cork) {
        return waitFor(pa_stream_cork(stream.get(), cork ? 1 : 0, wakeOnSuccess, loop.get()), "pa_stream_cork");
    }

    Error waitFor(pa_operation* operation, std::string_view step) {
        if (Error err = waitForQuery(operation, step)) return err;
        return brokenStream(step);
    }

    // Whether the stream's source is still the monitor of the default sink.
    Result<bool> recordsTheDefault() {
        struct query {
            pa_threaded_mainloop* loop;
            std::string defaultSink;
            std::uint32_t monitor = PA_INVALID_INDEX;
        } asked{loop.get(), {}, PA_INVALID_INDEX};
        auto onServer = [](pa_context*, const pa_server_info* info, void* self) {
            auto* q = static_cast<query*>(self);
            if (info != nullptr && info->default_sink_name != nullptr) q->defaultSink = info->default_sink_name;
            wake(q->loop);
        };
        if (Error err = waitForQuery(pa_context_get_server_info(context.get(), onServer, &asked), "pa_context_get_server_info"))
            return err;
        if (asked.defaultSink.empty()) return false;  // no output any more: opening again tells why
        auto onSink = [](pa_context*, const pa_sink_info* info, int, void* self) {
            auto* q = static_cast<query*>(self);
            if (info != nullptr) q->monitor = info->monitor_source;
            wake(q->loop);
        };
        if (Error err = waitForQuery(pa_context_get_sink_info_by_name(context.get(), asked.defaultSink.c_str(), onSink, &asked),
                                     "pa_context_get_sink_info_by_name"))
            return err;
        return asked.monitor == pa_stream_get_device_index(stream.get());
    }

    // Waits for an operation's end; the connection's loss ends it too (cancelled).
    Error waitForQuery(pa_operation* operation, std::string_view step) {
        if (operation == nullptr) return contextError(step);
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop.get());
        const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
        pa_operation_unref(operation);
        if (!done) return contextError(step);
        return {};
    }

    // Declared in the order of creation: freed in reverse, the loop last.
    std::unique_ptr<pa_threaded_mainloop, mainloopDeleter> loop;
    std::unique_ptr<pa_context, contextDeleter> context;
    std::unique_ptr<pa_stream, streamDeleter> stream;
    bool running = false;
    std::size_t fragmentUsed = 0;  // bytes of the peeked fragment already read
};

}  // namespace

Result<std::unique_ptr<pulseRecorder>> openPulseMonitor(const pulseFormat& format) {
    auto recorder = std::make_unique<corkableRecorder>();
    if (Error err = recorder->open(format)) return err;
    return std::unique_ptr<pulseRecorder>(std::move(recorder));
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
    // A read returns after one fragment, so the stop signal is seen within about 10 ms. While
    // no phone wants audio the stream is paused rather than closed: the server sends nothing,
    // and the next phone gets its first packet without waiting for a new stream to start.
    bool recording = false;
    while (!stop.raised()) {
        if (!demand().wanted()) {
            if (recording) {
                if (Error err = (*recorder)->pause()) return err;
                recording = false;
            }
            if (demand().waitUntilWanted(stop)) return {};
            continue;
        }
        if (!recording) {
            auto same = (*recorder)->resume();
            if (!same) return same.error();
            if (!*same) return {};  // the default output changed: the next attempt opens its monitor
            recording = true;
        }
        if (Error err = (*recorder)->read(block)) return err;
        feed(format.rate, block);
    }
    return {};
}

Error pulseSource::Run(StopSignal& stop, const FeedFunc& feed) {
    return runCaptureAttempts(stop, retryPause, demand(), notice, [&] { return runOnce(stop, feed); });
}

}  // namespace lirvano
