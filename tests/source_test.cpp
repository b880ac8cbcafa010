#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>

#include "capture/source.hpp"

namespace lirvano {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

struct recordedCall {
    int rate;
    std::vector<std::int16_t> samples;
};

struct recorder {
    std::vector<recordedCall> calls;
    FeedFunc feed() {
        return [this](int rate, std::span<const std::int16_t> s) {
            calls.push_back({rate, std::vector<std::int16_t>(s.begin(), s.end())});
        };
    }
    std::vector<std::int16_t> left() const {
        std::vector<std::int16_t> out;
        for (const auto& c : calls)
            for (std::size_t i = 0; i < c.samples.size(); i += 2) out.push_back(c.samples[i]);
        return out;
    }
};

// The reference computation, written out independently of the generator.
std::vector<std::int16_t> referenceTone(std::size_t count, int rate) {
    const double freqs[] = {261.63, 329.63, 392, 523.25};
    const double twoPi = 6.283185307179586;
    const long long noteLength = rate / 4;
    double phase = 0;
    std::vector<std::int16_t> out;
    for (std::size_t i = 0; i < count; ++i) {
        const double f = freqs[(static_cast<long long>(i) / noteLength) % 4];
        const double x = static_cast<double>(static_cast<long long>(i) % noteLength) / static_cast<double>(noteLength);
        phase += (f * twoPi) / rate;
        if (phase > twoPi) phase -= twoPi;
        const double e = std::min(1.0, 40 * x) * (1 - x);
        out.push_back(static_cast<std::int16_t>(((std::sin(phase) * e) * 0.3) * 32767));
    }
    return out;
}

TEST(ToneGenerator, FirstTickGivesTenMillisecondsStartingAtZero) {
    toneGenerator gen(48000);
    recorder rec;
    gen.produceUntil(milliseconds(10), rec.feed());
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].rate, 48000);
    EXPECT_EQ(rec.calls[0].samples.size(), 960u);
    EXPECT_EQ(rec.calls[0].samples[0], 0);
    EXPECT_EQ(rec.calls[0].samples[1], 0);
}

TEST(ToneGenerator, CatchesUpInChunksOfTwentyMilliseconds) {
    toneGenerator gen(48000);
    recorder rec;
    gen.produceUntil(milliseconds(10), rec.feed());
    gen.produceUntil(milliseconds(60), rec.feed());  // held up for 50 ms
    ASSERT_EQ(rec.calls.size(), 4u);
    EXPECT_EQ(rec.calls[1].samples.size(), 2u * 960);
    EXPECT_EQ(rec.calls[2].samples.size(), 2u * 960);
    EXPECT_EQ(rec.calls[3].samples.size(), 2u * 480);
    EXPECT_EQ(rec.left().size(), 2880u);
}

TEST(ToneGenerator, FramesDueFollowTruncatedElapsedTime) {
    toneGenerator gen(44100);
    recorder rec;
    gen.produceUntil(nanoseconds(1'000'000'000 + 333'333), rec.feed());
    EXPECT_EQ(rec.left().size(), 44114u);  // trunc(1.000333333 * 44100)
    gen.produceUntil(nanoseconds(1'000'000'000), rec.feed());  // nothing new is due
    EXPECT_EQ(rec.left().size(), 44114u);
}

TEST(ToneGenerator, SamplesMatchTheArpeggioOverTwoCycles) {
    toneGenerator gen(48000);
    recorder rec;
    gen.produceUntil(milliseconds(2000), rec.feed());
    const auto left = rec.left();
    ASSERT_EQ(left.size(), 96000u);
    EXPECT_EQ(left, referenceTone(96000, 48000));
    for (const auto& call : rec.calls) {
        EXPECT_EQ(call.rate, 48000);
        for (std::size_t i = 0; i < call.samples.size(); i += 2) ASSERT_EQ(call.samples[i], call.samples[i + 1]);
    }
    int loudest = 0;
    std::size_t loudestAt = 0;
    for (std::size_t i = 0; i < 12000; ++i) {
        if (std::abs(left[i]) > loudest) loudest = std::abs(left[i]), loudestAt = i;
    }
    EXPECT_LE(loudest, 9584);
    EXPECT_NEAR(static_cast<double>(loudestAt), 300, 40);
}

TEST(ToneGenerator, NotesChangeEveryQuarterSecond) {
    // Sign changes in the loud middle of each note (frames 3000 to 9000, 125 ms): two per
    // period, so about f / 4 of them.
    toneGenerator gen(48000);
    recorder rec;
    gen.produceUntil(milliseconds(1250), rec.feed());
    const auto left = rec.left();
    const double freqs[] = {261.63, 329.63, 392, 523.25, 261.63};
    for (int note = 0; note < 5; ++note) {
        int crossings = 0;
        const std::size_t from = note * 12000 + 3000, to = note * 12000 + 9000;
        for (std::size_t i = from + 1; i < to; ++i) {
            if ((left[i - 1] < 0) != (left[i] < 0)) ++crossings;
        }
        EXPECT_NEAR(crossings, freqs[note] / 4, 2) << "note " << note;
    }
}

TEST(ToneSource, RunStopsPromptlyWithoutError) {
    toneSource tone;
    EXPECT_EQ(tone.Name(), "Nada uji (arpeggio C-E-G-C)");
    StopSignal stop;
    std::atomic<int> calls{0};
    std::atomic<bool> returned{false};
    std::atomic<int> callsAfterReturn{0};
    Error result;
    std::thread runner([&] {
        result = tone.Run(stop, [&](int rate, std::span<const std::int16_t> s) {
            if (returned) ++callsAfterReturn;
            EXPECT_EQ(rate, 48000);
            EXPECT_EQ(s.size() % 2, 0u);
            ++calls;
        });
        returned = true;
    });
    for (int i = 0; i < 500 && calls < 3; ++i) std::this_thread::sleep_for(milliseconds(5));
    stop.raise();
    runner.join();
    EXPECT_FALSE(result);
    EXPECT_GE(calls.load(), 3);
    EXPECT_EQ(callsAfterReturn.load(), 0);
}

}  // namespace
}  // namespace lirvano
