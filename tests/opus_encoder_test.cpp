/*
 * Feeds the Opus encoder generated 1 kHz tone frames and decodes its packets with libopus itself.
 * The codec is lossy and delays the signal, so the tests measure frequency, purity and level
 * instead of comparing samples. The coding mode is read from a packet's first byte. Encoder and
 * decoder both carry state from one frame to the next, so frames have to pass through them in
 * order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numbers>
#include <span>
#include <utility>
#include <vector>

#include <opus/opus.h>

#include "rtc/opus_encoder.hpp"

namespace {

using lirvano::rtc::opusEncoder;
using lirvano::rtc::opusSettings;

// Counted per channel; an interleaved stereo buffer holds twice as many values.
constexpr std::size_t frame = lirvano::rtc::opusFrameSamples;
constexpr double amplitude = 16384.0;  // -6 dBFS

// One 10 ms frame of a 1 kHz sine on both channels; `silent` frames are zeros.
std::vector<std::int16_t> toneFrame(std::size_t index, bool silent = false) {
    std::vector<std::int16_t> pcm(2 * frame);
    if (silent) return pcm;
    for (std::size_t i = 0; i < frame; ++i) {
        // Time runs on from frame to frame, and 10 ms hold ten whole periods of 1 kHz, so
        // neighbouring frames join without a jump.
        const double t = static_cast<double>(index * frame + i) / 48000.0;
        const auto v = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * 1000.0 * t)));
        pcm[2 * i] = v;
        pcm[2 * i + 1] = v;
    }
    return pcm;
}

struct decoderDeleter {
    void operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }
};
using decoderPtr = std::unique_ptr<OpusDecoder, decoderDeleter>;

decoderPtr newDecoder() {
    int status = OPUS_OK;
    decoderPtr decoder(opus_decoder_create(48000, 2, &status));
    // EXPECT and not ASSERT, because ASSERT works only in functions that return void.
    EXPECT_EQ(status, OPUS_OK);
    return decoder;
}

// Decodes one packet (or, with fec, the frame before it) and appends it; returns samples.
int decodeInto(OpusDecoder* decoder, const std::vector<std::uint8_t>& packet, bool fec,
               std::vector<std::int16_t>& out) {
    std::vector<std::int16_t> pcm(2 * frame);
    // A null packet of length 0 makes libopus conceal a missing frame. With fec set, it reads the
    // redundancy a packet carries about the frame before it. In both cases the frame size passed
    // must be the length of what is missing.
    const int frames = opus_decode(decoder, packet.empty() ? nullptr : packet.data(),
                                   static_cast<opus_int32>(packet.size()), pcm.data(), static_cast<int>(frame),
                                   fec ? 1 : 0);
    // A negative result is an error code and appends nothing. Otherwise it counts samples per
    // channel, hence the factor 2.
    if (frames > 0) out.insert(out.end(), pcm.begin(), pcm.begin() + 2 * frames);
    return frames;
}

// Root mean square of one channel over the samples from `from` up to but not including `to`, which
// must be the larger, as their difference is the divisor.
double rms(const std::vector<std::int16_t>& pcm, std::size_t from, std::size_t to, std::size_t channel) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += double(pcm[2 * i + channel]) * pcm[2 * i + channel];
    return std::sqrt(sum / double(to - from));
}

// The share of a channel's power at 1 kHz (Goertzel), and its frequency by zero crossings.
double toneShare(const std::vector<std::int16_t>& pcm, std::size_t from, std::size_t to, std::size_t channel) {
    const double w = 2 * std::numbers::pi * 1000.0 / 48000.0;
    double s1 = 0, s2 = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double s = pcm[2 * i + channel] + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double n = double(to - from);
    // For a sine of amplitude A the bracket comes to about (A * n / 2) squared, so the whole gives
    // A * A / 2. That is also the square of its rms, so a clean tone has a share near 1.
    const double tonePower = 2 * (s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2) / (n * n);
    const double level = rms(pcm, from, to, channel);
    return tonePower / (level * level);
}

double crossingFrequency(const std::vector<std::int16_t>& pcm, std::size_t from, std::size_t to, std::size_t channel) {
    std::size_t rising = 0;
    // Counts one step from below zero to zero or above per period. 900 of them in 43200 samples
    // give 900 * 48000 / 43200 = 1000 Hz.
    for (std::size_t i = from + 1; i < to; ++i)
        if (pcm[2 * (i - 1) + channel] < 0 && pcm[2 * i + channel] >= 0) ++rising;
    return double(rising) * 48000.0 / double(to - from);
}

// Gives the packet its own storage, so that it can be kept while the encoder goes on to later
// frames.
std::vector<std::uint8_t> copy(std::span<const std::uint8_t> packet) { return {packet.begin(), packet.end()}; }

TEST(OpusEncoder, ASecondOfToneDecodesToTheSameToneAndLevel) {
    auto encoder = opusEncoder::create(opusSettings{});
    ASSERT_TRUE(encoder) << encoder.error().message();
    const decoderPtr decoder = newDecoder();
    std::vector<std::int16_t> decoded;
    for (std::size_t f = 0; f < 100; ++f) {
        const auto packet = encoder->encode(toneFrame(f));
        ASSERT_TRUE(packet);
        ASSERT_GT(packet->size(), 2u);
        ASSERT_LE(packet->size(), 1275u);
        ASSERT_EQ(decodeInto(decoder.get(), copy(*packet), false, decoded), int(frame));
    }
    ASSERT_EQ(decoded.size(), 2 * 48000u);
    const std::size_t settled = 4800;  // past the codec's delay and the start's ramp
    for (std::size_t channel = 0; channel < 2; ++channel) {
        EXPECT_NEAR(crossingFrequency(decoded, settled, 48000, channel), 1000.0, 5.0) << channel;
        EXPECT_GT(toneShare(decoded, settled, 48000, channel), 0.99) << channel;
        // Compares with the rms of the input sine. A tolerance of 1 dB allows a factor of about
        // 0.89 to 1.12.
        const double ratioDb = 20 * std::log10(rms(decoded, settled, 48000, channel) / (amplitude / std::sqrt(2.0)));
        EXPECT_NEAR(ratioDb, 0.0, 1.0) << channel;
    }
}

// libopus 1.3.1 carries in-band FEC only in its SILK layer: with FEC and a loss to expect
// (as phones report it) it encodes in SILK or hybrid mode (TOC configurations 0..15) even
// at 128 kbit/s. The frame lost here is the tone's onset after silence, which concealment
// alone could only continue as silence; the next packet's redundancy brings the tone back.
// Until a phone reports loss the music mode codes the whole band, at a fifth of the cost.
TEST(OpusEncoder, WithoutLossToExpectItCodesInCeltAlone) {
    auto encoder = opusEncoder::create(opusSettings{});
    ASSERT_TRUE(encoder);
    for (std::size_t f = 0; f < 60; ++f) {
        const auto packet = encoder->encode(toneFrame(f, false));
        ASSERT_TRUE(packet);
        // The top five bits of the first byte are the configuration, and 16 to 31 mean CELT alone.
        // The first ten frames may use any mode.
        if (f >= 10) {
            EXPECT_GE((*packet)[0] >> 3, 16) << "frame " << f;
        }
    }
}

TEST(OpusEncoder, TheNextPacketRecoversALostFrame) {
    auto encoder = opusEncoder::create(opusSettings{});
    ASSERT_TRUE(encoder);
    // Set before any frame is encoded, since the redundancy for frame 50 travels in packet 51.
    encoder->expectLoss(10);
    EXPECT_EQ(encoder->expectedLoss(), 10);
    std::vector<std::vector<std::uint8_t>> packets;
    constexpr std::size_t lost = 50;
    for (std::size_t f = 0; f < 60; ++f) {
        const auto packet = encoder->encode(toneFrame(f, f < lost));
        ASSERT_TRUE(packet);
        packets.push_back(copy(*packet));
    }
    EXPECT_LT(packets[lost][0] >> 3, 16) << "CELT-only packets carry no FEC";

    // Each run takes a new decoder through frames 0 to 49, so both meet the loss in the same
    // state. They differ only in frame 50: rebuilt from packet 51, or concealed from an empty
    // packet.
    const auto decodeWithLoss = [&](bool fec) {
        const decoderPtr decoder = newDecoder();
        std::vector<std::int16_t> out;
        for (std::size_t f = 0; f < lost; ++f) decodeInto(decoder.get(), packets[f], false, out);
        const std::size_t start = out.size() / 2;
        EXPECT_EQ(decodeInto(decoder.get(), fec ? packets[lost + 1] : std::vector<std::uint8_t>{}, fec, out),
                  int(frame));
        return rms(out, start, start + frame, 0);
    };
    const double recovered = decodeWithLoss(true);
    const double concealed = decodeWithLoss(false);
    EXPECT_GT(recovered, amplitude / std::sqrt(2.0) / 4) << "within 12 dB of the tone";
    EXPECT_GT(recovered, 10 * concealed);
}

TEST(OpusEncoder, EncodesOnlyWholeTenMillisecondFrames) {
    auto encoder = opusEncoder::create(opusSettings{});
    ASSERT_TRUE(encoder);
    // A frame is 960 interleaved values. Refused are 0, 959, 961, 480 (enough for one channel
    // only) and 1920 (two frames at once).
    for (const std::size_t samples : {std::size_t{0}, 2 * frame - 1, 2 * frame + 1, frame, 4 * frame}) {
        const std::vector<std::int16_t> pcm(samples);
        EXPECT_FALSE(encoder->encode(pcm)) << samples;
    }
    // The refusals before this leave the encoder usable.
    EXPECT_TRUE(encoder->encode(toneFrame(0)));

    opusEncoder moved = std::move(*encoder);
    EXPECT_TRUE(moved.encode(toneFrame(1)));
    // The frame has the right size, so the refusal comes from the moved-from state alone.
    EXPECT_FALSE(encoder->encode(toneFrame(2)));  // NOLINT(bugprone-use-after-move): the moved-from state
}

TEST(OpusEncoder, RefusesSettingsLibopusRejects) {
    // Each row spoils one setting and leaves the others at their defaults. Complexity is tried on
    // both sides of libopus's range of 0 to 10.
    const opusSettings cases[] = {
        {.bitrate = 0},
        {.expectedLossPercent = 101},
        {.complexity = 11},
        {.complexity = -1},
    };
    for (const auto& settings : cases) {
        const auto encoder = opusEncoder::create(settings);
        ASSERT_FALSE(encoder);
        EXPECT_NE(encoder.error().code(), 0);
        EXPECT_FALSE(encoder.error().message().empty());
    }
}

}  // namespace
