#include "hub/sync_delay.hpp"

#include <algorithm>

#include "hub/hub.hpp"

namespace lirvano {
namespace {

// When the phones need less than the common delay by more than the slack, it comes down by
// 1 ms every few "sync" messages (250 ppm), slowly enough for them to follow by nudging their
// speed without a jump, and leaving most of the nudge for their own clocks. Within the
// slack it stays: every change moves all phones a little.
constexpr int fallEveryMessages = 4;
constexpr int slackMs = 20;
// A rise makes every phone jump; it goes this much beyond the need, so that the next few
// milliseconds more that a phone needs do not make another one.
constexpr int headroomMs = 10;

}  // namespace

int syncDelay::next(int largestNeedMs) {
    const int need = std::min(largestNeedMs, maxSyncDelayMs);
    if (need <= 0) {
        delayMs = 0;
        sinceFall = 0;
        return 0;
    }
    if (need > delayMs) {
        delayMs = std::min(need + headroomMs, maxSyncDelayMs);
    } else if (need < delayMs - slackMs) {
        if (++sinceFall >= fallEveryMessages) {
            sinceFall = 0;
            delayMs -= 1;
        }
    }
    return delayMs;
}

}  // namespace lirvano
