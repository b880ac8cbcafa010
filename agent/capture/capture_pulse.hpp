// Capture of what the PC plays on Linux: the monitor of the default output, recorded
// through PulseAudio (or PipeWire's Pulse server).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "text/error.hpp"
#include "capture/capture_attempts.hpp"
#include "capture/pcm.hpp"
#include "capture/source.hpp"
#include "system/stop.hpp"

namespace lirvano {

// The format the recording is asked for. The server converts to it, so the stream is already
// in the agent's own format and no conversion of ours is needed.
struct pulseFormat {
    int rate = 48000;
    int channels = 2;
    sampleKind kind = sampleKind::int16;
};

// One open recording stream. It opens paused: nothing is recorded before resume().
class pulseRecorder {
public:
    virtual ~pulseRecorder() = default;
    // Fills `into` completely with the next interleaved samples, blocking until they are there.
    virtual Error read(std::span<std::int16_t> into) = 0;
    // Stops the recording while no phone wants audio, keeping the stream: a stream opened
    // anew waits for the server's current block of the monitored output (up to 2 s on an
    // idle null sink) before its first read returns, a paused one is back within 10 ms.
    virtual Error pause() = 0;
    // Records again from now on, nothing of before the pause. False (and still paused) when
    // the default output is no longer the one this stream records: a fresh stream follows it.
    virtual Result<bool> resume() = 0;
};

using pulseOpenFunc = std::function<Result<std::unique_ptr<pulseRecorder>>(const pulseFormat&)>;

// Opens a recording of "@DEFAULT_MONITOR@" with fragments of one read each, paused.
Result<std::unique_ptr<pulseRecorder>> openPulseMonitor(const pulseFormat& format);

// Frames per read: 10 ms, so the stop signal is looked at every 10 ms while capturing.
inline int framesPerRead(int rate) { return rate / 100; }

class pulseSource final : public Source {
public:
    explicit pulseSource(pulseOpenFunc open = openPulseMonitor,
                         std::chrono::milliseconds retryPause = std::chrono::seconds(1))
        : open(std::move(open)), retryPause(retryPause) {}

    std::string Name() const override;
    // Captures until the stop signal; every failure ends the attempt, is logged, and a fresh
    // attempt follows after the pause. Never returns an error.
    Error Run(StopSignal& stop, const FeedFunc& feed) override;
    // One attempt: no error when it ended because of the stop signal.
    Error runOnce(StopSignal& stop, const FeedFunc& feed);

private:
    pulseOpenFunc open;
    std::chrono::milliseconds retryPause;
    formatNotice notice;
};

}  // namespace lirvano
