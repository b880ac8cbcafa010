// The benches' sound: two seconds of something like music, 48 kHz stereo interleaved.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace lirvano::bench {

// Two seconds of something like music: a chord of detuned harmonics with a slow tremolo,
// a little noise and different channels, so the encoder does its full analysis work.
inline std::vector<std::int16_t> musicLike() {
    constexpr std::size_t frames = 2 * 48000;
    std::vector<std::int16_t> pcm(2 * frames);
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(i) / 48000.0;
        double left = 0, right = 0;
        for (const double root : {110.0, 138.6, 164.8}) {
            for (int h = 1; h <= 8; ++h) {
                const double f = root * h * (1 + 0.0007 * h);
                left += std::sin(2 * std::numbers::pi * f * t) / h;
                right += std::sin(2 * std::numbers::pi * f * 1.002 * t + h) / h;
            }
        }
        noise = noise * 1664525u + 1013904223u;
        const double hiss = (double(noise >> 16) / 65536.0 - 0.5) * 0.1;
        const double gain = 3000 * (1 + 0.3 * std::sin(2 * std::numbers::pi * 3 * t));
        pcm[2 * i] = static_cast<std::int16_t>(gain * (left + hiss));
        pcm[2 * i + 1] = static_cast<std::int16_t>(gain * (right - hiss));
    }
    return pcm;
}

}  // namespace lirvano::bench
