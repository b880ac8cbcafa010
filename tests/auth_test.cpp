#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "auth.hpp"

namespace lirvano {
namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand; it starts well after the zero time.
struct manualClock {
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point(1000h);
    Auth::Clock fn() {
        return [this] { return now; };
    }
};

class AuthTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = NewAuth("123456", clock.fn());
        ASSERT_TRUE(made);
        auth = std::move(*made);
    }
    void wrong(int times, const std::string& ip = "10.0.0.2") {
        for (int i = 0; i < times; ++i) {
            auto r = auth->Check(ip, "000000");
            ASSERT_FALSE(r.ok);
            ASSERT_FALSE(r.blocked) << "attempt " << i + 1;
        }
    }
    manualClock clock;
    std::unique_ptr<Auth> auth;
};

TEST(NewAuthTest, RandomPinIsSixDigits) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto made = NewAuth("");
        ASSERT_TRUE(made);
        const std::string pin = (*made)->PIN();
        ASSERT_EQ(pin.size(), 6u);
        for (char c : pin) ASSERT_TRUE(c >= '0' && c <= '9') << pin;
        seen.insert(pin);
    }
    EXPECT_GT(seen.size(), 150u);  // not one fixed value
}

TEST(NewAuthTest, AnyGivenTextIsThePinVerbatim) {
    for (const char* text : {"abc", "12 34", "<&>", "1"}) {
        auto made = NewAuth(text);
        ASSERT_TRUE(made);
        EXPECT_EQ((*made)->PIN(), text);
    }
}

TEST_F(AuthTest, RightAndWrongPins) {
    EXPECT_TRUE(auth->Check("10.0.0.2", "123456").ok);
    for (const char* bad : {"", "12345", "1234567", "123457", "123456 "}) {
        auto r = auth->Check("10.0.0.3", bad);
        EXPECT_FALSE(r.ok) << bad;
        EXPECT_FALSE(r.blocked) << bad;
    }
}

TEST_F(AuthTest, SevenWrongThenRightClearsTheCount) {
    wrong(7);
    auto r = auth->Check("10.0.0.2", "123456");
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.blocked);
    wrong(7);  // would lock on the eighth if the old count had stayed
    EXPECT_TRUE(auth->Check("10.0.0.2", "123456").ok);
}

TEST_F(AuthTest, EighthWrongLocksFromTheNextAttempt) {
    wrong(8);
    clock.now += 59s;
    for (const char* pin : {"123456", "000000"}) {
        auto r = auth->Check("10.0.0.2", pin);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.blocked);
    }
    EXPECT_TRUE(auth->Check("10.0.0.9", "123456").ok);  // other addresses unaffected
}

TEST_F(AuthTest, AttemptsDuringLockoutDoNotExtendIt) {
    wrong(8);
    clock.now += 30s;
    auth->Check("10.0.0.2", "000000");
    clock.now += 30s + 1ms;
    EXPECT_TRUE(auth->Check("10.0.0.2", "123456").ok);
}

TEST_F(AuthTest, ExpiredLockoutRestartsAtOne) {
    wrong(8);
    clock.now += 61s;
    wrong(7);  // fresh count: seven more are allowed without a lock
    auto r = auth->Check("10.0.0.2", "000000");
    EXPECT_FALSE(r.blocked);
    EXPECT_TRUE(auth->Check("10.0.0.2", "000000").blocked);
}

TEST_F(AuthTest, BoundaryInstantCountsOnTheOldRecord) {
    wrong(8);
    clock.now += 60s;  // now == until: not blocked
    auto r = auth->Check("10.0.0.2", "000000");
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.blocked);
    clock.now += 59s;  // the ninth wrong PIN locked again for 60 s from the boundary
    EXPECT_TRUE(auth->Check("10.0.0.2", "123456").blocked);
    clock.now += 1s;
    EXPECT_TRUE(auth->Check("10.0.0.2", "123456").ok);
}

TEST_F(AuthTest, RightPinAfterLockoutSucceeds) {
    wrong(8);
    clock.now += 60s;
    EXPECT_TRUE(auth->Check("10.0.0.2", "123456").ok);
    wrong(7);
}

TEST_F(AuthTest, ConcurrentChecksCountEveryWrongPin) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this] {
            for (int i = 0; i < 2; ++i) auth->Check("10.0.0.7", "bad");
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_TRUE(auth->Check("10.0.0.7", "123456").blocked);
}

}  // namespace
}  // namespace lirvano
