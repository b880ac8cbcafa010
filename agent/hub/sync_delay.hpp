// The common play-out delay of the phones that play in step ("sync"), sent once a second:
// the largest any of them needs sets the pace, as the one with the slowest link or output
// must still be in time. It rises at once with a little headroom, and comes down within
// seconds to that much above the need, by steps the phones follow by playing faster.
#pragma once

namespace lirvano {

class syncDelay {
public:
    // The delay in ms to send now for the largest need of the phones in step (each "sync"
    // message, once a second); 0 when none plays in step: nothing is sent, and the delay
    // starts afresh with the next one.
    int next(int largestNeedMs);

private:
    int delayMs = 0;  // last sent; 0 while no phone plays in step
};

}  // namespace lirvano
