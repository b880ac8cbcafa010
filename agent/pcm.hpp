// Conversion of one captured packet, in the output device's own shared-mode format, to the
// agent's stream format: interleaved stereo signed 16-bit samples.
#pragma once

#include <cstddef>
#include <cstdint>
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

}  // namespace lirvano
