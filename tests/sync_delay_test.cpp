// The common delay of the phones in step: up at once with headroom, down by 1 ms every
// fourth message once the need is more than the slack below, never above the maximum.
#include <gtest/gtest.h>

#include <vector>

#include "hub/hub.hpp"
#include "hub/sync_delay.hpp"

namespace lirvano {
namespace {

TEST(SyncDelay, FollowsTheLargestNeedUpAtOnceAndDownSlowly) {
    struct step {
        int need;
        std::vector<int> delays;  // sent for this need, one message after another
    };
    const std::vector<step> steps{
        {0, {0, 0}},                                            // nobody in step: nothing to send
        {300, {310, 310}},                                      // up with 10 ms of headroom
        {100, {310, 310, 310, 309, 309, 309, 309, 308}},        // down 1 ms every fourth
        {450, {460}},                                           // up at once
        {441, {460, 460, 460, 460, 460}},                       // within the slack: stays
        {439, {460, 460, 460, 459}},                            // just beyond it
        {459, {459, 459}},                                      // the need at the delay: stays
        {460, {470}},                                           // above it: up
        {maxSyncDelayMs - 5, {maxSyncDelayMs}},                 // headroom stops at the maximum
        {5000, {maxSyncDelayMs, maxSyncDelayMs}},               // so does the need
        {0, {0}},                                               // everyone left the step
        {80, {90}},                                             // afresh from the need
        {-5, {0}},                                              // a need below zero is none
    };
    syncDelay delay;
    int message = 0;
    for (const auto& s : steps) {
        for (const int want : s.delays) {
            EXPECT_EQ(delay.next(s.need), want) << "message " << message << ", need " << s.need;
            ++message;
        }
    }
}

TEST(SyncDelay, TheCountTowardTheNextFallStartsAgainWhenNobodyIsInStep) {
    syncDelay delay;
    EXPECT_EQ(delay.next(300), 310);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(delay.next(100), 310);
    EXPECT_EQ(delay.next(0), 0);  // the count of messages toward the next fall starts again
    EXPECT_EQ(delay.next(300), 310);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(delay.next(100), 310);
    EXPECT_EQ(delay.next(100), 309);
}

}  // namespace
}  // namespace lirvano
