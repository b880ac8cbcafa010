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

// The agent's choice (bench/opus_bench.cpp, bench/rtc_fanout_bench.cpp). FEC is on, and
// the loss to expect follows what the phones report (rtcHost sets it with expectLoss), as
// video calls do: with a loss to expect libopus codes in its hybrid mode, whose speech layer
// carries the FEC, at about 135 us a frame against 30 us in its music mode, which a link
// without loss keeps. Complexity 5 costs half of 8 and 10, for no difference a phone's
// speaker lets one hear.
struct opusSettings {
    int bitrate = 128000;
    bool inbandFec = true;
    int expectedLossPercent = 0;
    int complexity = 5;
};

class opusEncoder {
public:
    static Result<opusEncoder> create(const opusSettings& settings);

    // One 10 ms frame of interleaved stereo (exactly 960 samples). The packet lives in
    // this encoder's buffer until the next call; nullopt for a wrong length or an
    // encoder failure.
    std::optional<std::span<const std::uint8_t>> encode(std::span<const std::int16_t> interleaved);

    // The packet loss the next frames are coded for, in percent (0 to 100).
    void expectLoss(int percent);
    int expectedLoss() const { return expectedLoss_; }

    opusEncoder(opusEncoder&&) noexcept = default;
    opusEncoder& operator=(opusEncoder&&) noexcept = default;
    opusEncoder(const opusEncoder&) = delete;
    opusEncoder& operator=(const opusEncoder&) = delete;
    ~opusEncoder() = default;

private:
    struct destroy {
        void operator()(OpusEncoder* encoder) const;
    };
    opusEncoder(std::unique_ptr<OpusEncoder, destroy> encoder, int expectedLoss);

    std::unique_ptr<OpusEncoder, destroy> encoder_;
    std::vector<std::uint8_t> packet_;
    int expectedLoss_ = 0;
};

}  // namespace lirvano::rtc
