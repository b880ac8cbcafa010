// The way down from a high mix rate: flat in the audible band, nothing folded back.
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
    downsampler down(inRate);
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

TEST(Downsampler, GivesFortyEightThousandFramesASecond) {
    for (const int rate : {88200, 96000, 176400, 192000, 352800, 384000}) {
        downsampler down(rate);
        EXPECT_EQ(down.outputRate(), 48000);
        std::vector<std::int16_t> in(2 * static_cast<std::size_t>(rate), 0), out;
        down.process(in, out);
        EXPECT_NEAR(static_cast<double>(out.size() / 2), 48000, 40) << rate;
        const std::size_t before = out.size();
        down.process(in, out);
        EXPECT_EQ(out.size() - before, 2u * 48000) << rate << ": every further second gives exactly a second";
    }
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

}  // namespace
}  // namespace lirvano
