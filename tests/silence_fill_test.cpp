#include "capture/silence_fill.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lirvano {
namespace {

using namespace std::chrono_literals;

const tickTime t0 = tickTime(100s);

// Polls every 5 ms at 48 kHz: what each quiet poll gives until the device speaks again.
TEST(SilenceFill, CountsInTheQuietTimeOnceItIsLongerThanTwoPolls) {
    silenceFill fill(48000, 10ms, t0);
    EXPECT_EQ(fill.beforeFrames(t0 + 5ms, 0, 240), 0);
    std::vector<std::int64_t> given;
    for (int poll = 2; poll <= 7; ++poll) given.push_back(fill.quietPoll(t0 + poll * 5ms));
    // 10 ms quiet at poll 3 is not more than two polls; at 15 ms (poll 4) the whole 15 ms is due.
    EXPECT_EQ(given, (std::vector<std::int64_t>{0, 0, 720, 240, 240, 240}));
}

TEST(SilenceFill, AStreamThatNeverSpeaksIsSilenceFromItsStart) {
    silenceFill fill(44100, 10ms, t0);
    std::int64_t total = 0;
    for (int poll = 1; poll <= 2000; ++poll) total += fill.quietPoll(t0 + poll * 5ms);
    EXPECT_EQ(total, 441000);  // 10 s
}

TEST(SilenceFill, EmptyPollsBetweenPacketsAreNoQuiet) {
    silenceFill fill(48000, 10ms, t0);
    for (int poll = 1; poll <= 400; poll += 2) {
        EXPECT_EQ(fill.beforeFrames(t0 + poll * 5ms, 0, 480), 0);
        EXPECT_EQ(fill.quietPoll(t0 + (poll + 1) * 5ms), 0);
    }
}

struct resumeCase {
    std::string name;
    int quietPolls;                // polls that found nothing before the packet
    std::uint64_t positionAfter;   // the resumed packet's first frame on the device clock, 100 ns past the last frame
    std::int64_t expected;         // silence given before it
};

// The device's own position of the resumed packet fills what the polls did not, exactly;
// a packet that follows on is given nothing.
TEST(SilenceFill, TheDevicePositionFillsTheRestOfAGapExactly) {
    const std::vector<resumeCase> cases{
        {"follows on", 0, 0, 0},
        {"jitter under a millisecond", 0, 9000, 0},
        {"lost 20 ms", 0, 200000, 960},
        {"two quiet polls, 20 ms gap", 2, 200000, 960},
        {"quiet 10 s, polls filled all but the last 12 ms", 2000, 100120000, 576},
        {"polls filled more than the gap", 10, 100000, 0},
    };
    for (const auto& c : cases) {
        silenceFill fill(48000, 10ms, t0);
        const std::uint64_t first = 5000000;
        EXPECT_EQ(fill.beforeFrames(t0 + 5ms, first, 480), 0) << c.name;
        const std::uint64_t lastEnd = first + 100000;  // 480 frames
        std::int64_t polled = 0;
        for (int poll = 1; poll <= c.quietPolls; ++poll) polled += fill.quietPoll(t0 + 5ms + poll * 5ms);
        const std::int64_t given =
            fill.beforeFrames(t0 + 5ms + (c.quietPolls + 1) * 5ms, lastEnd + c.positionAfter, 480);
        EXPECT_EQ(given, c.expected) << c.name << " (polls gave " << polled << ")";
    }
}

TEST(SilenceFill, AnUnknownPositionFillsNothingAfterwards) {
    silenceFill fill(48000, 10ms, t0);
    EXPECT_EQ(fill.beforeFrames(t0 + 5ms, 0, 480), 0);
    EXPECT_EQ(fill.beforeFrames(t0 + 1s, 5000000, 480), 0);  // nothing known to compare with
    EXPECT_EQ(fill.beforeFrames(t0 + 2s, 0, 480), 0);
    EXPECT_EQ(fill.beforeFrames(t0 + 3s, 9000000, 480), 0);
}

}  // namespace
}  // namespace lirvano
