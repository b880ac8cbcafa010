#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "capture/capture_pulse.hpp"
#include "system/log.hpp"
#include "log_capture.hpp"

namespace lirvano {
namespace {

using testing::ElementsAre;

// One scripted attempt: whether opening fails, then how many reads succeed before the
// attempt's read fails (or the test raises the stop signal from the feed).
struct attemptScript {
    Error openError;
    int goodReads = 0;
    Error readError;
};

class scriptedServer {
public:
    explicit scriptedServer(std::vector<attemptScript> attempts, StopSignal& stop)
        : attempts(attempts.begin(), attempts.end()), stop(stop) {}

    pulseOpenFunc opener() {
        return [this](const pulseFormat& format) -> Result<std::unique_ptr<pulseRecorder>> {
            asked.push_back(format);
            // Past the script the server stays away and the test's stop ends the run.
            if (attempts.empty()) {
                stop.raise();
                return Error("the script has ended");
            }
            const attemptScript attempt = attempts.front();
            attempts.pop_front();
            if (attempt.openError) return attempt.openError;
            return std::unique_ptr<pulseRecorder>(std::make_unique<recorder>(attempt, *this));
        };
    }

    std::vector<pulseFormat> asked;
    int nextSample = 0;

private:
    class recorder final : public pulseRecorder {
    public:
        recorder(attemptScript script, scriptedServer& server) : script(script), server(server) {}
        Error read(std::span<std::int16_t> into) override {
            if (script.goodReads == 0) return script.readError;
            --script.goodReads;
            for (auto& sample : into) sample = static_cast<std::int16_t>(server.nextSample++);
            return {};
        }

    private:
        attemptScript script;
        scriptedServer& server;
    };

    std::deque<attemptScript> attempts;
    StopSignal& stop;
};

struct feedLog {
    std::vector<int> rates;
    std::vector<std::size_t> sizes;
    std::vector<std::int16_t> firstSamples;
};

class PulseCaptureTest : public testing::Test {
protected:
    Error run(std::vector<attemptScript> attempts, int stopAfterBlocks = -1) {
        server = std::make_unique<scriptedServer>(std::move(attempts), stop);
        pulseSource source(server->opener(), std::chrono::milliseconds(1));
        return source.Run(stop, [&](int rate, std::span<const std::int16_t> samples) {
            fed.rates.push_back(rate);
            fed.sizes.push_back(samples.size());
            fed.firstSamples.push_back(samples.front());
            if (static_cast<int>(fed.rates.size()) == stopAfterBlocks) stop.raise();
        });
    }

    StopSignal stop;
    logCapture log;
    feedLog fed;
    std::unique_ptr<scriptedServer> server;
};

const std::string startLine = "merekam output default: 48000 Hz, 2 kanal, int16";

TEST_F(PulseCaptureTest, AsksForStereoSixteenBitAndFeedsTenMillisecondBlocks) {
    EXPECT_FALSE(run({{Error(), 5, Error()}}, 3));
    ASSERT_EQ(server->asked.size(), 1u);
    EXPECT_EQ(server->asked[0].rate, 48000);
    EXPECT_EQ(server->asked[0].channels, 2);
    EXPECT_EQ(server->asked[0].kind, sampleKind::int16);
    EXPECT_THAT(fed.rates, ElementsAre(48000, 48000, 48000));
    EXPECT_THAT(fed.sizes, ElementsAre(960u, 960u, 960u));
    // Each read lands in the block as it is, block after block.
    EXPECT_THAT(fed.firstSamples, ElementsAre(0, 960, 1920));
    EXPECT_THAT(log.lines(), ElementsAre(startLine));
}

TEST_F(PulseCaptureTest, EveryFailureIsLoggedAndAFreshAttemptFollows) {
    const Error refused = Error::wrap("koneksi ke PulseAudio", Error("Connection refused", 6));
    const Error terminated = Error::wrap("pa_simple_read", Error("Connection terminated", 7));
    EXPECT_FALSE(run({{refused, 0, Error()}, {Error(), 2, terminated}, {Error(), 1, Error()}}, 3));
    EXPECT_EQ(server->asked.size(), 3u);
    EXPECT_THAT(log.lines(),
                ElementsAre("perekaman audio berhenti (koneksi ke PulseAudio: Connection refused), "
                            "mencoba lagi...",
                            startLine,
                            "perekaman audio berhenti (pa_simple_read: Connection terminated), "
                            "mencoba lagi...",
                            startLine));
    EXPECT_EQ(fed.rates.size(), 3u);
}

// With no phone wanting audio a stream is opened at the start only to tell the rate (an
// empty block) and closed at once; the one open is closed when the last phone stops
// wanting audio, and a new one is opened for the next, without a second start line.
TEST(PulseCapture, RecordsOnlyWhileAPhoneWantsAudio) {
    StopSignal stop;
    audioDemand demand;
    std::atomic<int> opened{0}, open{0};
    class countedRecorder final : public pulseRecorder {
    public:
        explicit countedRecorder(std::atomic<int>& open) : open(open) { ++open; }
        ~countedRecorder() override { --open; }
        Error read(std::span<std::int16_t> into) override {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::fill(into.begin(), into.end(), 0);
            return {};
        }

    private:
        std::atomic<int>& open;
    };
    logCapture log;
    pulseSource source(
        [&](const pulseFormat&) -> Result<std::unique_ptr<pulseRecorder>> {
            ++opened;
            return std::unique_ptr<pulseRecorder>(std::make_unique<countedRecorder>(open));
        },
        std::chrono::milliseconds(1));
    source.followDemand(demand);
    std::atomic<int> fed{0}, announced{0};
    std::thread runner([&] {
        EXPECT_FALSE(source.Run(stop, [&](int rate, std::span<const std::int16_t> samples) {
            if (samples.empty() && rate == 48000) ++announced;
            ++fed;
        }));
    });
    auto waitFor = [](const std::function<bool()>& done) {
        for (int i = 0; i < 400 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(opened.load(), 1);
    EXPECT_EQ(open.load(), 0);
    EXPECT_EQ(fed.load(), 1);
    EXPECT_EQ(announced.load(), 1);
    demand.add();
    EXPECT_TRUE(waitFor([&] { return fed > 3; }));
    demand.remove();
    EXPECT_TRUE(waitFor([&] { return open == 0; }));
    const int fedAsleep = fed;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(fed.load(), fedAsleep);
    demand.add();
    EXPECT_TRUE(waitFor([&] { return opened == 3 && fed > fedAsleep; }));
    stop.raise();
    demand.end();
    runner.join();
    EXPECT_EQ(open.load(), 0);
    EXPECT_EQ(announced.load(), 1);
    EXPECT_THAT(log.lines(), ElementsAre(startLine));
}

TEST_F(PulseCaptureTest, AFailureAfterTheStopSignalIsNotLogged) {
    // The opener raises the stop signal and fails once the script is over.
    EXPECT_FALSE(run({{Error("down"), 0, Error()}}));
    EXPECT_EQ(server->asked.size(), 2u);
    EXPECT_THAT(log.lines(), ElementsAre("perekaman audio berhenti (down), mencoba lagi..."));
}

TEST(PulseCapture, StopDuringThePauseEndsTheRunAtOnce) {
    StopSignal stop;
    int attempts = 0;
    // The retry line is logged just before the pause begins; an hour's pause, so only the
    // stop signal can end the wait.
    setLogSink([&](std::string_view) { stop.raise(); });
    pulseSource source(
        [&](const pulseFormat&) -> Result<std::unique_ptr<pulseRecorder>> {
            ++attempts;
            return Error("no server");
        },
        std::chrono::hours(1));
    EXPECT_FALSE(source.Run(stop, [](int, std::span<const std::int16_t>) {}));
    setLogSink(nullptr);
    EXPECT_EQ(attempts, 1);
}

TEST(PulseCapture, NamesItselfForTheBanner) {
    EXPECT_EQ(pulseSource().Name(), "Audio sistem Linux (PulseAudio monitor)");
}

TEST(PulseCapture, TenMillisecondsPerRead) {
    EXPECT_EQ(framesPerRead(48000), 480);
    EXPECT_EQ(framesPerRead(44100), 441);
}

}  // namespace
}  // namespace lirvano
