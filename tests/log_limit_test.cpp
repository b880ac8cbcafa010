/*
 * Checks a limiter that lets a log text through and then holds back its repeats for a minute. The
 * caller passes the time in, so the tests cover two minutes without sleeping.
 */
#include "system/log_limit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lirvano {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

const clock::time_point t0 = clock::time_point(1000s);

TEST(RepeatLimit, EachTextOnceThenAtMostOnceAMinute) {
    repeatLimit limit;
    // The rows share one limiter, so their order matters. The minute runs from the last logged
    // time: "no device", refused at 59 s, passes at 60 s.
    const struct {
        clock::duration at;
        std::string line;
        bool logged;
    } table[] = {
        {0s, "no device", true},       {1s, "no device", false},  {2s, "exclusive", true},
        {3s, "exclusive", false},      {59s, "no device", false}, {60s, "no device", true},
        {61s, "no device", false},     {62s, "exclusive", true},  {119s, "no device", false},
        {120s, "no device", true},     {121s, "other", true},
    };
    for (const auto& row : table) {
        EXPECT_EQ(limit.allows(row.line, t0 + row.at), row.logged) << row.line << " at " << row.at.count();
    }
}

TEST(RepeatLimit, KeepsABoundedNumberOfTextsForgettingTheOldest) {
    repeatLimit limit;
    for (std::size_t i = 0; i <= repeatLimit::textsKept; ++i) {
        EXPECT_TRUE(limit.allows("line " + std::to_string(i), t0 + std::chrono::seconds(i)));
    }
    // At 40 s this text is still within its minute, so only having been forgotten lets it pass.
    EXPECT_TRUE(limit.allows("line 0", t0 + 40s)) << "the oldest was forgotten";
    EXPECT_FALSE(limit.allows("line 5", t0 + 40s));
}

}  // namespace
}  // namespace lirvano
