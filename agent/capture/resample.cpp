#include "capture/resample.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace lirvano {
namespace {

constexpr double pi = 3.141592653589793;
constexpr double flatToHz = 20000;  // the audible band, where the lower rate allows it
constexpr double stopbandDb = 90;   // a margin over the 80 dB asked for
// Kaiser's estimate for the window's shape.
constexpr double kaiserBeta = 0.1102 * (stopbandDb - 8.7);

// The zeroth-order modified Bessel function, by its series.
double besselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
        if (term < sum * 1e-12) break;
    }
    return sum;
}

// The low-pass: flat to its pass edge, stopped from the lower rate's half on. At 48 kHz
// that is 20 to 24 kHz, with the cutoff halfway.
struct lowPass {
    explicit lowPass(int lowerRate)
        : stopHz(lowerRate / 2.0),
          passHz(std::min(flatToHz, 0.9 * stopHz)),
          cutoffHz((passHz + stopHz) / 2),
          // Kaiser's estimate for the filter's length.
          lengthSeconds((stopbandDb - 8) / (2.285 * 2 * pi * (stopHz - passHz))) {}

    // At time t seconds from its centre, for a window of half-length halfSeconds.
    double at(double t, double halfSeconds) const {
        const double ratio = t / halfSeconds;
        if (std::abs(ratio) >= 1) return 0;
        const double x = 2 * cutoffHz * t;
        const double sinc = x == 0 ? 1 : std::sin(pi * x) / (pi * x);
        return sinc * besselI0(kaiserBeta * std::sqrt(1 - ratio * ratio)) / besselI0(kaiserBeta);
    }

    double stopHz, passHz, cutoffHz, lengthSeconds;
};

std::int16_t toSample(float v) {
    return static_cast<std::int16_t>(std::lrint(std::clamp(v, -32768.0f, 32767.0f)));
}

}  // namespace

resampler::resampler(int inRate, int outRate) : outRate(outRate) {
    const int common = std::gcd(inRate, outRate);
    up = outRate / common;
    down = inRate / common;
    const lowPass filter(std::min(inRate, outRate));
    taps = 2 * static_cast<int>(std::ceil(filter.lengthSeconds / 2 * inRate));
    const double halfSeconds = (taps / 2 + 1) / static_cast<double>(inRate);
    coefficients.resize(static_cast<std::size_t>(up) * static_cast<std::size_t>(taps));
    for (int p = 0; p < up; ++p) {
        float* row = &coefficients[static_cast<std::size_t>(p) * static_cast<std::size_t>(taps)];
        const double offset = static_cast<double>(p) / up;  // the output lies this far past the frame `index`
        double sum = 0;
        for (int k = 0; k < taps; ++k) {
            const double frame = k - taps / 2 + 1;  // relative to `index`
            const double h = filter.at((frame - offset) / inRate, halfSeconds);
            row[k] = static_cast<float>(h);
            sum += h;
        }
        for (int k = 0; k < taps; ++k) row[k] = static_cast<float>(row[k] / sum);  // unity gain at 0 Hz
    }
    // Silence before the first frame, so that the first output needs no frames from before.
    history.assign(2 * static_cast<std::size_t>(taps / 2 - 1), 0.0f);
    index = static_cast<std::size_t>(taps / 2 - 1);
}

void resampler::process(std::span<const std::int16_t> in, std::vector<std::int16_t>& out) {
    for (const std::int16_t s : in) history.push_back(static_cast<float>(s));
    const std::size_t frames = history.size() / 2;
    const auto half = static_cast<std::size_t>(taps / 2);
    while (index + half < frames) {
        const float* row = &coefficients[static_cast<std::size_t>(phase) * static_cast<std::size_t>(taps)];
        const float* x = &history[2 * (index + 1 - half)];
        float left = 0, right = 0;
        for (int k = 0; k < taps; ++k) {
            left += row[k] * x[2 * k];
            right += row[k] * x[2 * k + 1];
        }
        out.push_back(toSample(left));
        out.push_back(toSample(right));
        phase += down;
        index += static_cast<std::size_t>(phase / up);
        phase %= up;
    }
    // Frames no later output reaches are let go.
    const std::size_t firstNeeded = index + 1 - half;
    if (firstNeeded > 0) {
        history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(2 * firstNeeded));
        index -= firstNeeded;
    }
}

}  // namespace lirvano
