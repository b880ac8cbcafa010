// Compiled with -ffp-contract=off: every float multiplication and addition below must be
// rounded on its own, or a mix of full-scale channels can come out one step different
// depending on whether the compiler fused it into an FMA.
#include "capture/pcm.hpp"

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

template <class Sample>
void foldFrames(std::int16_t* out, const std::uint8_t* packet, std::size_t frames, int channels,
                const stereoFold& fold) {
    const std::size_t stride = static_cast<std::size_t>(channels) * Sample::width;
    auto side = [](const std::uint8_t* frame, const std::vector<stereoFold::term>& terms) {
        float sum = 0.0f;
        for (const auto& t : terms) sum = sum + Sample::decode(frame + static_cast<std::size_t>(t.channel) * Sample::width) * t.gain;
        return sum;
    };
    for (std::size_t f = 0; f < frames; ++f, packet += stride) {
        *out++ = toInt16(side(packet, fold.left));
        *out++ = toInt16(side(packet, fold.right));
    }
}

enum class place { none, left, right, centre };

place placeOf(std::uint32_t position) {
    using namespace speaker;
    switch (position) {
        case frontLeft: case backLeft: case frontLeftOfCenter: case sideLeft: case topFrontLeft: case topBackLeft:
            return place::left;
        case frontRight: case backRight: case frontRightOfCenter: case sideRight: case topFrontRight:
        case topBackRight:
            return place::right;
        case frontCenter: case backCenter: case topCenter: case topFrontCenter: case topBackCenter:
            return place::centre;
        default:  // the LFE, reserved bits
            return place::none;
    }
}

}  // namespace

std::optional<stereoFold> stereoFold::fromChannelMask(int channels, std::uint32_t mask) {
    stereoFold fold;
    if (channels == 1) {
        fold.left = fold.right = {{0, 1.0f}};
        return fold;
    }
    float leftSum = 0.0f, rightSum = 0.0f;
    int channel = 0;
    for (std::uint32_t bit = 1; bit != 0 && channel < channels; bit <<= 1) {
        if ((mask & bit) == 0) continue;
        switch (placeOf(bit)) {
            case place::left: fold.left.push_back({channel, 1.0f}); leftSum = leftSum + 1.0f; break;
            case place::right: fold.right.push_back({channel, 1.0f}); rightSum = rightSum + 1.0f; break;
            case place::centre:
                fold.left.push_back({channel, centreGain});
                fold.right.push_back({channel, centreGain});
                leftSum = leftSum + centreGain;
                rightSum = rightSum + centreGain;
                break;
            case place::none: break;
        }
        ++channel;
    }
    if (fold.left.empty() && fold.right.empty()) return std::nullopt;
    const float loudest = leftSum > rightSum ? leftSum : rightSum;
    if (loudest > 1.0f) {
        for (auto* terms : {&fold.left, &fold.right})
            for (auto& t : *terms) t.gain = t.gain / loudest;
    }
    return fold;
}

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

std::vector<std::int16_t>& toStereo16(std::vector<std::int16_t>& dst, const std::uint8_t* packet,
                                      std::size_t frames, int channels, sampleKind kind, const stereoFold& fold) {
    if (bytesPerSample(kind) == 0 || channels < 1 || frames == 0) return dst;
    const std::size_t start = dst.size();
    dst.resize(start + 2 * frames);
    std::int16_t* out = dst.data() + start;
    switch (kind) {
        case sampleKind::float32: foldFrames<float32Sample>(out, packet, frames, channels, fold); break;
        case sampleKind::int16: foldFrames<int16Sample>(out, packet, frames, channels, fold); break;
        case sampleKind::int24: foldFrames<int24Sample>(out, packet, frames, channels, fold); break;
        case sampleKind::int32: foldFrames<int32Sample>(out, packet, frames, channels, fold); break;
        default: break;
    }
    return dst;
}

}  // namespace lirvano
