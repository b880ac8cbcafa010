// Compiled with -ffp-contract=off: every float multiplication and addition below must be
// rounded on its own, or a mix of full-scale channels can come out one step different
// depending on whether the compiler fused it into an FMA.
#include "pcm.hpp"

#include <bit>
#include <cmath>

namespace lirvano {
namespace {

// The single-precision value nearest to 0.7071 (bit pattern 0x3F350481).
constexpr float centreGain = 0.7071f;
constexpr float rearGain = 0.5f;
constexpr float fullScale = 32767.0f;

// Packets come straight from the device buffer: no alignment can be assumed, and the
// byte order is little-endian whatever the host's.
inline std::uint32_t load16(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}
inline std::uint32_t load32(const std::uint8_t* p) {
    return load16(p) | static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

struct float32Sample {
    static constexpr std::size_t width = 4;
    static float decode(const std::uint8_t* p) { return std::bit_cast<float>(load32(p)); }
};

struct int16Sample {
    static constexpr std::size_t width = 2;
    static float decode(const std::uint8_t* p) {
        const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(load16(p)));
        return static_cast<float>(v) * 0x1p-15f;
    }
};

struct int24Sample {
    static constexpr std::size_t width = 3;
    static float decode(const std::uint8_t* p) {
        // The high byte carries the sign.
        const std::int32_t v = static_cast<std::int32_t>(load16(p)) |
                               static_cast<std::int32_t>(static_cast<std::int8_t>(p[2])) * 65536;
        return static_cast<float>(v) * 0x1p-23f;
    }
};

struct int32Sample {
    static constexpr std::size_t width = 4;
    static float decode(const std::uint8_t* p) {
        // Rounded to nearest on conversion, so 0x7FFFFFFF becomes exactly 1.0.
        const auto v = static_cast<std::int32_t>(load32(p));
        return static_cast<float>(v) * 0x1p-31f;
    }
};

// Clamps to [-1, 1] and scales to full scale, truncating toward zero. NaN passes the clamp
// and is mapped to 0 here: converting NaN to an integer is undefined.
inline std::int16_t toInt16(float x) {
    if (x > 1.0f) x = 1.0f;
    if (x < -1.0f) x = -1.0f;
    const float scaled = x * fullScale;
    if (std::isnan(scaled)) return 0;
    return static_cast<std::int16_t>(static_cast<int>(scaled));
}

template <class Sample>
void convertFrames(std::int16_t* out, const std::uint8_t* packet, std::size_t frames, int channels) {
    const std::size_t stride = static_cast<std::size_t>(channels) * Sample::width;
    auto channel = [](const std::uint8_t* frame, int i) {
        return Sample::decode(frame + static_cast<std::size_t>(i) * Sample::width);
    };
    for (std::size_t f = 0; f < frames; ++f, packet += stride) {
        float left = channel(packet, 0);
        float right = channels >= 2 ? channel(packet, 1) : left;
        if (channels >= 3) {
            const float centre = channel(packet, 2) * centreGain;
            left = left + centre;
            right = right + centre;
        }
        if (channels >= 6) {
            left = left + channel(packet, 4) * rearGain;
            right = right + channel(packet, 5) * rearGain;
        }
        *out++ = toInt16(left);
        *out++ = toInt16(right);
    }
}

}  // namespace

std::string_view String(sampleKind kind) {
    switch (kind) {
        case sampleKind::float32: return "float32";
        case sampleKind::int16: return "int16";
        case sampleKind::int24: return "int24";
        case sampleKind::int32: return "int32";
        default: return "unknown";
    }
}

std::size_t bytesPerSample(sampleKind kind) {
    switch (kind) {
        case sampleKind::float32: return float32Sample::width;
        case sampleKind::int16: return int16Sample::width;
        case sampleKind::int24: return int24Sample::width;
        case sampleKind::int32: return int32Sample::width;
        default: return 0;
    }
}

std::vector<std::int16_t>& toStereo16(std::vector<std::int16_t>& dst, const std::uint8_t* packet,
                                      std::size_t frames, int channels, sampleKind kind) {
    if (bytesPerSample(kind) == 0 || channels < 1 || frames == 0) return dst;
    const std::size_t start = dst.size();
    dst.resize(start + 2 * frames);
    std::int16_t* out = dst.data() + start;
    switch (kind) {
        case sampleKind::float32: convertFrames<float32Sample>(out, packet, frames, channels); break;
        case sampleKind::int16: convertFrames<int16Sample>(out, packet, frames, channels); break;
        case sampleKind::int24: convertFrames<int24Sample>(out, packet, frames, channels); break;
        case sampleKind::int32: convertFrames<int32Sample>(out, packet, frames, channels); break;
        default: break;
    }
    return dst;
}

}  // namespace lirvano
