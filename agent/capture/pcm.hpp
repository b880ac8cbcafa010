// Conversion of one captured packet, in the output device's own shared-mode format, to the
// agent's stream format: interleaved stereo signed 16-bit samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace lirvano {

// How the device encodes one sample. The values are fixed: the capture's start line and the
// tests rely on them.
enum class sampleKind : int { unknown = 0, float32 = 1, int16 = 2, int24 = 3, int32 = 4 };

// "float32", "int16", "int24", "int32", or "unknown" for any other value.
std::string_view String(sampleKind kind);

// Bytes one sample of that kind takes in a packet; 0 for a kind that is not converted.
std::size_t bytesPerSample(sampleKind kind);

// Appends 2 × frames samples (left, right per frame) converted from the packet, which holds
// frames × channels samples of the given kind, little-endian, channel-interleaved, at any
// alignment. More than two channels are folded in: centre (2) into both sides at 0.7071, the
// rear pair (4, 5) at 0.5 each; channel 3 (LFE) and 6 upward are dropped. All arithmetic is
// single precision, each step rounded on its own, so results are the same on every compiler.
// The destination grows only when its capacity is exceeded. An unknown kind appends nothing.
std::vector<std::int16_t>& toStereo16(std::vector<std::int16_t>& dst, const std::uint8_t* packet,
                                      std::size_t frames, int channels, sampleKind kind);

// Speaker positions, one bit each, as the extensible format's channel mask holds them.
namespace speaker {
inline constexpr std::uint32_t frontLeft = 0x1, frontRight = 0x2, frontCenter = 0x4, lowFrequency = 0x8,
                               backLeft = 0x10, backRight = 0x20, frontLeftOfCenter = 0x40,
                               frontRightOfCenter = 0x80, backCenter = 0x100, sideLeft = 0x200, sideRight = 0x400,
                               topCenter = 0x800, topFrontLeft = 0x1000, topFrontCenter = 0x2000,
                               topFrontRight = 0x4000, topBackLeft = 0x8000, topBackCenter = 0x10000,
                               topBackRight = 0x20000;
}  // namespace speaker

// How the channels of a frame fold into left and right when the device says where each
// speaker stands. Worked out once per stream.
struct stereoFold {
    struct term {
        int channel;
        float gain;
    };
    std::vector<term> left, right;  // summed in channel order

    // Channel i is the speaker of the i-th lowest bit set in the mask. Speakers on the left
    // (front, front of centre, side, back, top) go to the left, those on the right to the
    // right, centre speakers to both at 0.7071 (-3 dB); the LFE and channels without a
    // position are left out. All gains share one factor that keeps full scale on every
    // channel within full scale on either side. A single channel goes whole to both sides.
    // None when the mask places no channel left, right or centre (a mask of 0, say): the
    // fold by channel number applies then.
    static std::optional<stereoFold> fromChannelMask(int channels, std::uint32_t mask);
};

// The same conversion with the channels folded by their speaker positions; clamped and
// scaled like the other.
std::vector<std::int16_t>& toStereo16(std::vector<std::int16_t>& dst, const std::uint8_t* packet,
                                      std::size_t frames, int channels, sampleKind kind, const stereoFold& fold);

}  // namespace lirvano
