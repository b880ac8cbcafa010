// The common delay of the phones in step: up at once with headroom, down 5 ms a message to
// the need and its headroom, never above the maximum.
#include <gtest/gtest.h>

#include <vector>

#include "hub/hub.hpp"
#include "hub/sync_delay.hpp"

namespace lirvano {
namespace {

TEST(SyncDelay, FollowsTheLargestNeedUpAtOnceAndDownWithinSeconds) {
    struct step {
        int need;
        std::vector<int> delays;  // sent for this need, one message after another
    };
    const std::vector<step> steps{
        {0, {0, 0}},                                       // nobody in step: nothing to send
        {300, {305, 305}},                                 // up with 5 ms of headroom
        {280, {300, 295, 290, 285, 285}},                  // down 5 ms a message to need + 5
        {283, {285}},                                      // within the headroom: stays
        {284, {285}},
        {286, {291}},                                      // above the delay: up at once
        {289, {291}},                                      // below the delay, within the headroom
        {287, {291, 291}},                                 // need + 5 above the delay: it stays
        {285, {290, 290}},                                 // 1 ms above need + 5: down by that
        {maxSyncDelayMs - 2, {maxSyncDelayMs}},            // headroom stops at the maximum
        {5000, {maxSyncDelayMs, maxSyncDelayMs}},          // so does the need
        {0, {0}},                                          // everyone left the step
        {80, {85}},                                        // afresh from the need
        {-5, {0}},                                         // a need below zero is none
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

// A phone that asked for a first guess before it knew its link, then for what it needs:
// the delay is within the headroom of the need 20 messages (20 s) later, and no step down
// is larger than the phones follow by playing faster in one second.
TEST(SyncDelay, AFirstGuessTooHighIsGoneWithinTwentySeconds) {
    syncDelay delay;
    int last = delay.next(200);
    EXPECT_EQ(last, 205);
    for (int message = 1; message <= 20; ++message) {
        const int now = delay.next(105);
        EXPECT_LE(last - now, 5) << "message " << message;
        EXPECT_GE(now, 110) << "message " << message;
        last = now;
    }
    EXPECT_EQ(last, 110);
}

}  // namespace
}  // namespace lirvano
