// The way down from a high mix rate and up to what Opus takes: flat in the audible band,
// nothing folded back.
#include "capture/resample.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace lirvano {
namespace {

constexpr double pi = 3.141592653589793;

// The output's level in dB of full scale for a stereo sine of `hz` at `amplitude` (of full
// scale) and inRate, measured after the filter has settled; both channels alike.
double outputDb(int inRate, double hz, double amplitude = 0.9) {
    resampler down(inRate);
    const int frames = inRate / 2;  // half a second
    std::vector<std::int16_t> in(2 * static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const auto v = static_cast<std::int16_t>(std::lrint(amplitude * 32767 * std::sin(2 * pi * hz * i / inRate)));
        in[2 * static_cast<std::size_t>(i)] = v;
        in[2 * static_cast<std::size_t>(i) + 1] = v;
    }
    std::vector<std::int16_t> out;
    // In blocks of 10 ms as the capture hands them over.
    for (int at = 0; at < frames; at += inRate / 100) {
        const int n = std::min(inRate / 100, frames - at);
        down.process(std::span<const std::int16_t>(in.data() + 2 * at, 2 * static_cast<std::size_t>(n)), out);
    }
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t i = 2 * 2400; i < out.size(); i += 2) {  // after 50 ms
        sum += static_cast<double>(out[i]) * out[i];
        EXPECT_EQ(out[i], out[i + 1]);
        ++count;
    }
    const double rms = std::sqrt(sum / static_cast<double>(count));
    return 20 * std::log10(rms / (32767 / std::sqrt(2.0)));
}

// A second of input gives a second at 48 kHz: the first short by half the filter (within
// `firstSecondSlack` frames), every further one exactly.
void expectFortyEightThousandFramesASecond(int rate, double firstSecondSlack) {
    resampler convert(rate);
    EXPECT_EQ(convert.outputRate(), 48000);
    std::vector<std::int16_t> in(2 * static_cast<std::size_t>(rate), 0), out;
    convert.process(in, out);
    EXPECT_NEAR(static_cast<double>(out.size() / 2), 48000, firstSecondSlack) << rate;
    const std::size_t before = out.size();
    convert.process(in, out);
    EXPECT_EQ(out.size() - before, 2u * 48000) << rate << ": every further second gives exactly a second";
}

TEST(Downsampler, GivesFortyEightThousandFramesASecond) {
    for (const int rate : {88200, 96000, 176400, 192000, 352800, 384000}) expectFortyEightThousandFramesASecond(rate, 40);
}

// A sweep above 24 kHz up to the input's own limit: nothing of it comes out above -80 dB
// (a straight-line resampler lets most of it through, folded into the audible band).
TEST(Downsampler, NothingAboveTwentyFourKilohertzFoldsBack) {
    for (const int rate : {96000, 192000, 88200}) {
        double worst = -200;
        for (double hz = 24500; hz < rate / 2.0; hz += rate == 192000 ? 3100 : 1700) {
            const double db = outputDb(rate, hz);
            worst = std::max(worst, db);
            EXPECT_LT(db, -80) << rate << " Hz input, tone at " << hz;
        }
        std::printf("%d Hz: loudest fold-back %.1f dB\n", rate, worst);
    }
}

TEST(Downsampler, TheAudibleBandPassesUnchanged) {
    const double level = 20 * std::log10(0.9);
    for (const int rate : {96000, 192000, 88200}) {
        for (const double hz : {50.0, 1000.0, 5000.0, 10000.0, 15000.0, 19000.0, 20000.0}) {
            EXPECT_NEAR(outputDb(rate, hz), level, 0.1) << rate << " Hz input, tone at " << hz;
        }
    }
}

// Up to 48 kHz from the usual lower rates.
constexpr int upRates[] = {8000, 16000, 22050, 32000, 44100};

// A stereo sine of `hz` at inRate through a resampler to 48 kHz, in 10 ms blocks; the left
// channel after 50 ms (the filter settled), checked equal to the right.
std::vector<double> upsampledTone(int inRate, double hz, double amplitude = 0.9) {
    resampler up(inRate);
    const int frames = inRate / 2;
    std::vector<std::int16_t> in(2 * static_cast<std::size_t>(frames)), out;
    for (int i = 0; i < frames; ++i) {
        const auto v = static_cast<std::int16_t>(std::lrint(amplitude * 32767 * std::sin(2 * pi * hz * i / inRate)));
        in[2 * static_cast<std::size_t>(i)] = in[2 * static_cast<std::size_t>(i) + 1] = v;
    }
    for (int at = 0; at < frames; at += inRate / 100) {
        const int n = std::min(inRate / 100, frames - at);
        up.process(std::span<const std::int16_t>(in.data() + 2 * at, 2 * static_cast<std::size_t>(n)), out);
    }
    std::vector<double> left;
    for (std::size_t i = 2 * 2400; i + 1 < out.size(); i += 2) {
        EXPECT_EQ(out[i], out[i + 1]);
        left.push_back(out[i]);
    }
    return left;
}

// The level at `hz` in dB of full scale (Goertzel over a Hann window, so that the tone
// itself does not leak into a bin some kilohertz away).
double levelAtDb(const std::vector<double>& signal, double hz, int rate) {
    const double w = 2 * pi * hz / rate;
    double s1 = 0, s2 = 0, windowSum = 0;
    const auto n = signal.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double window = 0.5 - 0.5 * std::cos(2 * pi * static_cast<double>(i) / static_cast<double>(n - 1));
        windowSum += window;
        const double s0 = signal[i] * window + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double magnitude = std::sqrt(s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2);
    const double amplitude = 2 * magnitude / windowSum;
    return 20 * std::log10(std::max(amplitude, 1e-9) / 32767);
}

TEST(Upsampler, GivesFortyEightThousandFramesASecond) {
    // The filter is longer at lower rates; half of it stays under 10 ms.
    for (const int rate : upRates) expectFortyEightThousandFramesASecond(rate, 480);
}

// A tone passes at its level, and its image (the input rate minus the tone, which straight
// lines would leave in) stays 80 dB under full scale, folded or not.
TEST(Upsampler, TonesPassAndTheirImagesStayOut) {
    const double level = 20 * std::log10(0.9);
    for (const int rate : upRates) {
        const double passEdge = std::min(20000.0, 0.45 * rate);
        for (const double fraction : {0.01, 0.3, 0.7, 1.0}) {
            const double hz = std::max(50.0, fraction * passEdge);
            SCOPED_TRACE(std::to_string(rate) + " Hz input, tone at " + std::to_string(hz));
            const std::vector<double> out = upsampledTone(rate, hz);
            EXPECT_NEAR(levelAtDb(out, hz, 48000), level, 0.1);
            const double image = rate - hz;
            const double heardAt = image <= 24000 ? image : 48000 - image;
            EXPECT_LT(levelAtDb(out, heardAt, 48000), -80);
        }
    }
}

}  // namespace
}  // namespace lirvano
