// The Opus encoder of the WebRTC audio track: 48 kHz stereo, one 10 ms frame (480 frames
// of interleaved 16-bit samples, as the capture delivers them) per packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "text/error.hpp"

struct OpusEncoder;

namespace lirvano::rtc {

inline constexpr int opusSampleRate = 48000;
inline constexpr int opusChannels = 2;
inline constexpr std::size_t opusFrameSamples = 480;  // per channel: 10 ms
// Far above what one 10 ms frame can take (1275 bytes), and below a path's MTU.
inline constexpr std::size_t opusMaxPacket = 1500;

// The agent's choice (bench/opus_bench.cpp). With FEC and a loss to expect, libopus codes
// in its hybrid mode, the speech layer carrying the FEC; that costs about 140 us a frame
// at complexity 5 against 260 us at 8 and 10, on the network thread that also serves the
// phones, for no difference a phone's speaker lets one hear.
struct opusSettings {
    int bitrate = 128000;
    bool inbandFec = true;
    int expectedLossPercent = 10;
    int complexity = 5;
};

class opusEncoder {
public:
    static Result<opusEncoder> create(const opusSettings& settings);

    // One 10 ms frame of interleaved stereo (exactly 960 samples). The packet lives in
    // this encoder's buffer until the next call; nullopt for a wrong length or an
    // encoder failure.
    std::optional<std::span<const std::uint8_t>> encode(std::span<const std::int16_t> interleaved);

    opusEncoder(opusEncoder&&) noexcept = default;
    opusEncoder& operator=(opusEncoder&&) noexcept = default;
    opusEncoder(const opusEncoder&) = delete;
    opusEncoder& operator=(const opusEncoder&) = delete;
    ~opusEncoder() = default;

private:
    struct destroy {
        void operator()(OpusEncoder* encoder) const;
    };
    opusEncoder(std::unique_ptr<OpusEncoder, destroy> encoder);

    std::unique_ptr<OpusEncoder, destroy> encoder_;
    std::vector<std::uint8_t> packet_;
};

}  // namespace lirvano::rtc
