#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "capture/stream_clock.hpp"

namespace lirvano {
namespace {

using clock = std::chrono::steady_clock;

clock::time_point atMs(double ms) {
    return clock::time_point(std::chrono::duration_cast<clock::duration>(std::chrono::duration<double, std::milli>(ms)));
}

struct deviceCase {
    std::string name;
    double drift;       // the sound device's clock against the steady one: 1e-4 runs 100 ppm slow
    double lateMs;      // every block is handed over up to this much after its last frame
    double stallEvery;  // every this many blocks one comes 60 ms late (0: never)
};

// A capture loop that hands over 5 ms blocks at 48 kHz for an hour; the estimate of when
// each packet was captured is never earlier than the truth and, after the first second,
// within a millisecond of it.
TEST(StreamClock, FollowsTheSoundDevicesClockThroughLateBlocks) {
    const std::vector<deviceCase> cases{
        {"exact, punctual", 0, 0.0, 0},
        {"slow device, late blocks", 150e-6, 5.0, 0},
        {"fast device, late blocks", -150e-6, 5.0, 0},
        {"stalls", 100e-6, 3.0, 997},
    };
    for (const auto& c : cases) {
        std::mt19937 random(42);
        std::uniform_real_distribution<double> late(0, c.lateMs);
        streamClock stream;
        stream.restart(48000, 7);
        const double blockMs = 5 * (1 + c.drift);  // 240 frames of the device, on the steady clock
        double worstEarly = 0, worstLate = 0;
        std::size_t pending = 0;
        std::uint32_t nextSeq = 7;
        for (int block = 1; block <= 720000; ++block) {
            const double capturedEnd = 50000 + block * blockMs;
            double handedOver = capturedEnd + late(random);
            if (c.stallEvery > 0 && block % static_cast<int>(c.stallEvery) == 0) handedOver += 60;
            pending += 240;
            stream.observe(atMs(handedOver), nextSeq, pending);
            ASSERT_TRUE(stream.known());
            const auto anchor = stream.latest();
            ASSERT_EQ(anchor.seq, nextSeq);
            const double truth = capturedEnd - static_cast<double>(pending) * blockMs / 240;
            worstEarly = std::max(worstEarly, truth - anchor.startMs);
            if (block > 200) worstLate = std::max(worstLate, anchor.startMs - truth);
            while (pending >= 480) {
                pending -= 480;
                ++nextSeq;
            }
        }
        EXPECT_LT(worstEarly, 0.01) << c.name;
        EXPECT_LT(worstLate, 1.0) << c.name;
    }
}

// A source that gave nothing for a while (a capture that paused, a device that went away)
// and then goes on with the next packet: the frames of the pause are not in the stream, so
// the packets after it were captured the pause later than the sequence numbers say.
TEST(StreamClock, TakesTheEstimateAfreshAfterAHoleInTheStream) {
    for (const double holeMs : {300.0, 500.0, 10000.0, 60000.0}) {
        streamClock stream;
        stream.restart(48000, 0);
        std::size_t pending = 0;
        std::uint32_t nextSeq = 0;
        double capturedEnd = 1000;
        double truth = 0;  // when the packet of the last observe began, in fact
        auto handOver = [&] {
            capturedEnd += 5;
            pending += 240;
            stream.observe(atMs(capturedEnd + 1), nextSeq, pending);
            truth = capturedEnd - static_cast<double>(pending) / 48.0;
            while (pending >= 480) {
                pending -= 480;
                ++nextSeq;
            }
        };
        for (int block = 0; block < 400; ++block) handOver();
        capturedEnd += holeMs;
        for (int block = 0; block < 10; ++block) {
            handOver();
            EXPECT_GE(stream.latest().startMs, truth - 0.01) << holeMs << " ms, block " << block;
            EXPECT_LE(stream.latest().startMs, truth + 1.01) << holeMs << " ms, block " << block;
        }
    }
}

// A long wait with the frames held back (the device buffered them) is no hole: the pending
// frames tell how far back they go.
TEST(StreamClock, AWaitWithItsFramesHeldBackKeepsTheEstimate) {
    streamClock stream;
    stream.restart(48000, 0);
    stream.observe(atMs(1000), 0, 240);
    const double before = stream.latest().startMs;
    stream.observe(atMs(1200), 0, 240 + 9600);  // 200 ms later, 200 ms more frames waiting
    EXPECT_NEAR(stream.latest().startMs, before, 1e-9);
}

TEST(StreamClock, TheFirstPacketIsTheNewestEstimateTakenBackAlongTheStream) {
    streamClock stream;
    EXPECT_FALSE(stream.known());
    stream.restart(44100, 4294967295u);
    stream.observe(atMs(1000), 4294967295u, 441 * 2 + 100);  // two packets and a bit
    EXPECT_DOUBLE_EQ(stream.latest().startMs, 1000 - 882.0 / 44.1 - 100 / 44.1);
    stream.observe(atMs(1010), 1, 100 + 441);  // two packets later, past the wrap
    const auto first = stream.first();
    EXPECT_EQ(first.seq, 4294967295u);
    EXPECT_NEAR(stream.latest().startMs - first.startMs, 20, 1e-9);
    stream.restart(48000, 3);
    EXPECT_FALSE(stream.known());
}

TEST(StreamClock, SteadyMillisKeepsMicroseconds) {
    EXPECT_DOUBLE_EQ(steadyMillis(clock::time_point(std::chrono::microseconds(1234567))), 1234.567);
}

}  // namespace
}  // namespace lirvano
