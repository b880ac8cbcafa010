#include "capture/stream_clock.hpp"

#include <algorithm>

namespace lirvano {
namespace {

// A block is handed over some time after its last frame was captured (the device's buffer,
// the capture loop's wake-up), never before. So the earliest capture time the blocks allow
// is the best estimate: a later block moves it no later than the device clock could run
// ahead of the steady clock (quartz clocks differ by some 100 ppm; this allows 500), while
// an earlier one moves it back at once.
constexpr double fastestDeviceDrift = 500e-6;

// No device holds back more than this (the Windows capture asks for a 200 ms buffer), so
// blocks that come after a longer wait cannot all have been held back: the source lost
// frames or gave none (a capture that paused, a device that went away), and the stream
// has a hole the sequence numbers do not show. The estimate is then taken afresh;
// following it at the drift's pace would leave it early by the whole hole.
constexpr double longestHoldBackMs = 250;

std::int64_t seqDistance(std::uint32_t from, std::uint32_t to) {
    return static_cast<std::int32_t>(to - from);  // the short way round the 32-bit circle
}

}  // namespace

double steadyMillis(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

void streamClock::restart(int newRate, std::uint32_t first) {
    rate = newRate;
    firstSeq = first;
    isKnown = false;
}

double streamClock::packetMs() const { return static_cast<double>(rate / 100) * 1000.0 / rate; }

bool streamClock::observe(clock::time_point at, std::uint32_t nextSeq, std::size_t pendingFrames) {
    if (rate / 100 <= 0) return false;
    const double atMs = steadyMillis(at);
    const double seenStart = atMs - static_cast<double>(pendingFrames) * 1000.0 / rate;
    const bool afresh = !isKnown || atMs - lastSeenMs > longestHoldBackMs;
    if (afresh) {
        newest = {nextSeq, seenStart};
        isKnown = true;
    } else {
        const double predicted = newest.startMs + static_cast<double>(seqDistance(newest.seq, nextSeq)) * packetMs();
        const double latestAllowed = predicted + std::max(0.0, atMs - lastSeenMs) * fastestDeviceDrift;
        newest = {nextSeq, std::min(seenStart, latestAllowed)};
    }
    lastSeenMs = atMs;
    return afresh;
}

streamClock::anchor streamClock::first() const {
    return {firstSeq, newest.startMs - static_cast<double>(seqDistance(firstSeq, newest.seq)) * packetMs()};
}

}  // namespace lirvano
