#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <algorithm>
#include <deque>
#include <mutex>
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
        Error pause() override { return {}; }
        Result<bool> resume() override { return true; }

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

// A recorder that tells what the source did with it, and answers resume() from a script
// (true while the script is empty: the default output stayed).
struct recorderEvents {
    std::mutex mu;
    std::vector<std::string> events;
    std::deque<Result<bool>> resumes;
    void add(std::string event) {
        std::lock_guard lock(mu);
        events.push_back(std::move(event));
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mu);
        return events;
    }
};

class eventRecorder final : public pulseRecorder {
public:
    explicit eventRecorder(recorderEvents& log) : log(log) { log.add("open"); }
    ~eventRecorder() override { log.add("close"); }
    Error read(std::span<std::int16_t> into) override {
        if (!recording) return Error("read while paused");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::fill(into.begin(), into.end(), 0);
        return {};
    }
    Error pause() override {
        log.add("pause");
        recording = false;
        return {};
    }
    Result<bool> resume() override {
        log.add("resume");
        Result<bool> answer = true;
        {
            std::lock_guard lock(log.mu);
            if (!log.resumes.empty()) {
                answer = log.resumes.front();
                log.resumes.pop_front();
            }
        }
        recording = answer && *answer;
        return answer;
    }

private:
    recorderEvents& log;
    bool recording = false;  // opened paused
};

bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 400 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

// The source on a thread of its own, following a demand the test changes.
class demandedSource {
public:
    explicit demandedSource(recorderEvents& log)
        : source(
              [&log](const pulseFormat&) -> Result<std::unique_ptr<pulseRecorder>> {
                  return std::unique_ptr<pulseRecorder>(std::make_unique<eventRecorder>(log));
              },
              std::chrono::milliseconds(1)) {
        source.followDemand(demand);
        runner = std::thread([this] {
            EXPECT_FALSE(source.Run(stop, [&](int rate, std::span<const std::int16_t> samples) {
                if (samples.empty() && rate == 48000) ++announced;
                ++fed;
            }));
        });
    }
    ~demandedSource() {
        stop.raise();
        demand.end();
        runner.join();
    }

    StopSignal stop;
    audioDemand demand;
    std::atomic<int> fed{0}, announced{0};

private:
    pulseSource source;
    std::thread runner;
};

// With no phone wanting audio the stream is opened at the start, paused, only to tell the
// rate (an empty block). It is paused when the last phone stops wanting audio and resumed
// for the next: never closed and opened again, which would make that phone wait for the
// server to start a new stream.
TEST(PulseCapture, PausesTheStreamWhileNoPhoneWantsAudio) {
    logCapture log;
    recorderEvents events;
    {
        demandedSource running(events);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_THAT(events.seen(), ElementsAre("open"));
        EXPECT_EQ(running.fed.load(), 1);
        EXPECT_EQ(running.announced.load(), 1);
        running.demand.add();
        EXPECT_TRUE(waitFor([&] { return running.fed > 3; }));
        running.demand.remove();
        EXPECT_TRUE(waitFor([&] { return events.seen().size() == 3; }));
        const int fedAsleep = running.fed;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(running.fed.load(), fedAsleep);
        running.demand.add();
        EXPECT_TRUE(waitFor([&] { return running.fed > fedAsleep; }));
        EXPECT_EQ(running.announced.load(), 1);
    }
    EXPECT_THAT(events.seen(), ElementsAre("open", "resume", "pause", "resume", "close"));
    EXPECT_THAT(log.lines(), ElementsAre(startLine));
}

// A paused stream that no longer records the default output (resume says false), or whose
// resume fails, is closed and a fresh one opened; only the failure is logged.
TEST(PulseCapture, ResumesOnTheDefaultOutputOrOpensAgain) {
    struct resumeCase {
        const char* name;
        Result<bool> answer;
        std::vector<std::string> logged;
    };
    const std::vector<resumeCase> cases = {
        {"default output moved", false, {startLine}},
        {"server gone", Error::wrap("pa_stream_cork", Error("Connection terminated", 7)),
         {startLine, "perekaman audio berhenti (pa_stream_cork: Connection terminated), mencoba lagi...",
          startLine}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logCapture log;
        recorderEvents events;
        events.resumes.push_back(c.answer);
        {
            demandedSource running(events);
            running.demand.add();
            EXPECT_TRUE(waitFor([&] { return running.fed > 3; }));
        }
        EXPECT_THAT(events.seen(), ElementsAre("open", "resume", "close", "open", "resume", "close"));
        EXPECT_EQ(log.lines(), c.logged);
    }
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
