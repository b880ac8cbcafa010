// The audio source contract and the test-tone source.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "capture/demand.hpp"
#include "text/error.hpp"
#include "system/stop.hpp"

namespace lirvano {

// Receives one block of interleaved stereo samples (left, right) at the given rate in frames
// per second. The block is lent for the call only: the receiver copies what it keeps. An
// empty block only tells the rate: a source that sleeps until a phone wants audio tells it
// first, so that every phone is greeted with the stream's format ("hello") at once.
using FeedFunc = std::function<void(int rate, std::span<const std::int16_t> samples)>;

// Every source calls feed from the task that runs Run, one call at a time, with whole frames,
// at real-time pace, until the stop signal is raised; Run then returns no error. A source
// that follows a demand sleeps while no phone wants audio (its device stream stopped, no
// tick) and starts again when one does; feed then goes on with the frames from then on.
// When it starts with no phone wanting audio, it tells the rate first (an empty block).
class Source {
public:
    virtual ~Source() = default;
    // Short human-readable name for the banner; no side effects, callable any time.
    virtual std::string Name() const = 0;
    virtual Error Run(StopSignal& stop, const FeedFunc& feed) = 0;

    // Before Run. Without it the source runs all the time.
    void followDemand(audioDemand& phones) { demanded = &phones; }

protected:
    audioDemand& demand() const { return *demanded; }

private:
    audioDemand* demanded = &audioDemand::always();
};

// The tone's frame count, phase and its one reusable buffer for one run. Kept apart from
// the timing so that what is produced for a given elapsed time can be checked directly.
class toneGenerator {
public:
    explicit toneGenerator(int rate);

    // Produces every frame that is due after `elapsed` since the start and not yet produced,
    // in chunks of at most rate / 50 frames, each handed to feed.
    void produceUntil(std::chrono::nanoseconds elapsed, const FeedFunc& feed);

private:
    // Writes the next n frames (left and right alike) to out and moves the note on.
    void fill(std::int16_t* out, std::int64_t n);

    int rate;
    std::int64_t noteLength;
    std::int64_t chunkLimit;
    std::int64_t produced = 0;
    double phase = 0;
    // Where frame `produced` stands: its note (0-3) and its place in that note. Carried
    // along, so no frame needs a division to find them.
    std::size_t note = 0;
    std::int64_t position = 0;
    std::vector<std::int16_t> buffer;
};

// A repeating C-E-G-C arpeggio that needs no audio device. Each time phones want audio again
// it starts afresh from its first note.
struct toneSource : Source {
    int rate = 0;  // frames per second; 0 stands for 48000, otherwise at least 50

    std::string Name() const override;
    Error Run(StopSignal& stop, const FeedFunc& feed) override;
};

}  // namespace lirvano
