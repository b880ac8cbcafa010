#include "hub/sync_delay.hpp"

#include <algorithm>

#include "hub/hub.hpp"

namespace lirvano {
namespace {

// A rise makes every phone jump; it goes this much beyond the need, so that the next few
// milliseconds more that a phone needs do not make another one. The phones' needs carry
// their own margin.
constexpr int headroomMs = 5;
// Above the need and its headroom the delay comes down by this much a message (once a
// second): the phones play 0.6 % faster on the way down (web/sync.js), which covers 6 ms
// a second, so each step is done before the next comes and none is a jump. 100 ms too
// much are gone in 20 s.
constexpr int fallPerMessageMs = 5;

}  // namespace

int syncDelay::next(int largestNeedMs) {
    const int need = std::min(largestNeedMs, maxSyncDelayMs);
    if (need <= 0) {
        delayMs = 0;
        return 0;
    }
    const int wanted = std::min(need + headroomMs, maxSyncDelayMs);
    if (need > delayMs) {
        delayMs = wanted;
    } else if (delayMs > wanted) {
        delayMs = std::max(wanted, delayMs - fallPerMessageMs);
    }
    return delayMs;
}

}  // namespace lirvano
