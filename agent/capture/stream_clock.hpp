// When the packets of the current stream were captured, on the agent's steady clock. Phones
// that play in step ("Sinkron") play the frame captured at time c at c + a delay common to
// all of them, so they need these capture times, and they must keep pace with the sound
// device, whose clock runs a little faster or slower than the steady clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace lirvano {

class streamClock {
public:
    using clock = std::chrono::steady_clock;

    // Packet seq's first frame was captured at start.
    struct anchor {
        std::uint32_t seq = 0;
        double startMs = 0;  // milliseconds on the steady clock
    };

    // A new stream at rate whose first packet will carry firstSeq; nothing is known yet.
    void restart(int rate, std::uint32_t firstSeq);

    // A block arrived at `at`, so its last frame was captured a little before. Counting that
    // block, pendingFrames frames wait to be packed from the packet nextSeq on. True when the
    // estimate was taken afresh: the stream's first block, or the first after a hole.
    bool observe(clock::time_point at, std::uint32_t nextSeq, std::size_t pendingFrames);

    bool known() const { return isKnown; }
    // The newest estimate, for the packet nextSeq of the last observe. Only when known().
    anchor latest() const { return newest; }
    // The same estimate for the stream's first packet.
    anchor first() const;

private:
    double packetMs() const;

    int rate = 0;
    std::uint32_t firstSeq = 0;
    bool isKnown = false;
    anchor newest;
    double lastSeenMs = 0;
};

// A point on the steady clock as milliseconds, the form the phones get.
double steadyMillis(std::chrono::steady_clock::time_point t);

}  // namespace lirvano
