// Changes a stream's rate, exactly for any ratio of whole rates, through a windowed-sinc
// low-pass at the lower rate's half (flat to 20 kHz or 90 % of that half, at least 80 dB
// down from it).
//
// Down: a USB DAC at 96 or 192 kHz would otherwise be streamed at that rate, 3 to 6 Mbit/s
// per phone for sound no phone can play, resampled on the phone by straight lines, which
// folds everything above its own rate back into the audible band.
// Up: Opus takes 48 kHz only, and a device at 44.1 kHz is heard over WebRTC through this;
// the low-pass keeps the input's images above its half out of the output.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace lirvano {

inline constexpr int streamedRateLimit = 48000;

class resampler {
public:
    // From inRate to outRate frames per second. The filter's table holds outRate / gcd
    // phases: ratios of the usual rates (44.1, 32, 22.05 kHz ... to 48 kHz) need a few
    // hundred.
    resampler(int inRate, int outRate = streamedRateLimit);

    // Interleaved stereo in, the output frames that are complete appended to out. The first
    // output comes once half a filter's length of input is there (under a millisecond).
    void process(std::span<const std::int16_t> in, std::vector<std::int16_t>& out);

    int outputRate() const { return outRate; }

private:
    int outRate;
    int up;    // output positions run on a grid of 1/up of an input frame
    int down;  // input frames per `up` output frames, in those units
    int taps;  // per output frame; the input frames index - taps/2 + 1 ... index + taps/2
    std::vector<float> coefficients;  // per phase (0..up-1), `taps` each
    std::vector<float> history;       // input frames not yet used up, interleaved
    std::size_t index = 0;            // input frame at or before the next output position
    int phase = 0;                    // how far past it, in 1/up of a frame
};

}  // namespace lirvano
