// The hub's packets as the Opus encoder takes them: 10 ms frames of 48 kHz stereo, each with
// its RTP timestamp in 48 kHz units. A 48 kHz packet is one frame as it is, stamped by its
// sequence number. A stream at another rate (a device at 44.1 kHz) is resampled to 48 kHz
// and cut into frames anew. A gap in the sequence or a new rate starts afresh, stamped by
// the packet's sequence number again, so a hole in the capture is a hole in the timestamps.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "capture/resample.hpp"

namespace lirvano {

class rtcAudioFrames {
public:
    static constexpr int frameRate = 48000;
    static constexpr std::size_t framesPerFrame = 480;

    struct frame {
        std::span<const std::int16_t> samples;  // interleaved stereo, valid until the next push
        std::uint32_t timestamp;
    };

    // Whether a stream at `rate` can be brought to 48 kHz: from 8 kHz up, at a ratio the
    // resampler's table holds (every usual rate).
    static bool takes(int rate);

    // The packet's interleaved stereo samples; false (and nothing kept) for a rate it does
    // not take.
    bool push(std::uint32_t seq, int rate, std::span<const std::int16_t> samples);
    // The next whole frame, oldest first.
    std::optional<frame> next();

private:
    void startAfresh(std::uint32_t seq, int rate);

    int rate = 0;
    std::optional<resampler> toFrameRate;  // for a rate other than 48 kHz
    std::uint32_t expectedSeq = 0;
    std::uint32_t nextTimestamp = 0;  // of the first sample not yet handed out
    std::vector<std::int16_t> pending;
    std::size_t handedOut = 0;  // samples at the front of `pending` already in a frame
};

}  // namespace lirvano
