// Keeps a capture's stream continuous while its device delivers nothing. A loopback device
// hands over no packets at all while nothing plays; without frames the sequence numbers
// stop and, when sound comes back, the stream clock takes the new frames for late old ones,
// so every phone in step would wait the length of the pause. Silence is counted in instead:
// frames of it for the time that passed, from the capture's own clock.
#pragma once

#include <cstdint>

#include "capture/ticker.hpp"

namespace lirvano {

class silenceFill {
public:
    // A stream at rate frames per second that starts at `start`; silence is due once the
    // device has been quiet for longer than quietAfter.
    silenceFill(int rate, tickDuration quietAfter, tickTime start);

    // A poll at `now` found nothing: the frames of silence due now (0 most of the time).
    std::int64_t quietPoll(tickTime now);

    // The device delivered `frames` frames at `now`, the first of them captured at
    // devicePosition100ns on the device's own clock in 100 ns units (0: not known). Gives the
    // frames of silence that belong before them: the rest of a quiet time that the polls did
    // not fill, or frames the device lost.
    std::int64_t beforeFrames(tickTime now, std::uint64_t devicePosition100ns, std::int64_t frames);

    // Consecutive empty polls before silence counts: a device that delivers every other poll
    // is not quiet, and a clock that jumps once does not make it so either.
    static constexpr int quietPollsNeeded = 3;

private:
    std::int64_t framesIn(tickDuration span) const;

    int rate;
    tickDuration quietAfter;
    tickTime lastHeard;                 // when the device last delivered (or the stream began)
    std::int64_t filled = 0;            // frames of silence given since then
    int emptyPolls = 0;
    std::uint64_t expectedPosition = 0;  // where the next frame should start on the device's clock; 0 unknown
};

}  // namespace lirvano
