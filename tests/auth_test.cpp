#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "http/auth.hpp"
#include "system/log.hpp"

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

// ---- the budget over all addresses ------------------------------------------------------

class BudgetTest : public AuthTest {
protected:
    void SetUp() override {
        AuthTest::SetUp();
        setLogSink([this](std::string_view line) { logged.emplace_back(line); });
    }
    void TearDown() override { setLogSink(nullptr); }

    // Wrong PINs from fresh addresses, six each (below the per-address lockout).
    void spendBudget(int wrongPins) {
        for (int i = 0; i < wrongPins; ++i) {
            const auto r = auth->Check("10.9." + std::to_string(next / 6) + ".1", "000000");
            ASSERT_FALSE(r.ok);
            ASSERT_FALSE(r.blocked) << "wrong PIN " << i + 1;
            ++next;
        }
    }
    bool newAddressBlocked() {
        return auth->Check("10.8.0." + std::to_string(++probes), "123456").blocked;
    }
    int next = 0;
    int probes = 0;
    std::vector<std::string> logged;
};

TEST_F(BudgetTest, ASpentBudgetStopsNewAddressesWhilePairedOnesKeepWorking) {
    EXPECT_TRUE(auth->Check("192.168.1.50", "123456").ok);  // a phone that paired earlier
    spendBudget(globalBudget);
    // The right PIN from an address that has not paired is not even compared.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(newAddressBlocked());
    const auto phone = auth->Check("192.168.1.50", "123456");
    EXPECT_TRUE(phone.ok);
    EXPECT_FALSE(phone.blocked);
    clock.now += 59s;
    EXPECT_TRUE(newAddressBlocked());
    clock.now += 1s;  // the first pause is over
    EXPECT_TRUE(auth->Check("10.8.1.1", "123456").ok);
}

TEST_F(BudgetTest, EachWrongPinAfterAPauseDoublesTheNextOneUntilAQuietHour) {
    spendBudget(globalBudget);
    std::chrono::minutes pause = 1min;
    for (int round = 0; round < 5; ++round) {
        clock.now += pause - 1s;
        EXPECT_TRUE(newAddressBlocked()) << "pause " << pause.count();
        clock.now += 1s;
        spendBudget(1);  // compared, wrong: the budget is spent again at once
        pause *= 2;
    }
    clock.now += pause - 1s;  // 32 minutes
    EXPECT_TRUE(newAddressBlocked());
    clock.now += 1h - pause + 1s;  // an hour after the last wrong PIN: everything is fresh
    EXPECT_TRUE(auth->Check("10.8.2.1", "123456").ok);
    spendBudget(globalBudget - 1);
    EXPECT_FALSE(newAddressBlocked());
}

TEST_F(BudgetTest, WrongPinsFromAPairedAddressDuringAPauseDoNotLengthenIt) {
    EXPECT_TRUE(auth->Check("192.168.1.50", "123456").ok);
    spendBudget(globalBudget);
    for (int i = 0; i < 7; ++i) EXPECT_FALSE(auth->Check("192.168.1.50", "bad").blocked);
    clock.now += 1min;
    EXPECT_TRUE(auth->Check("10.8.1.1", "123456").ok);
}

TEST_F(BudgetTest, LogsEachLockoutOnceAndASpentBudgetAtMostOnceAMinuteNeverThePin) {
    wrong(8, "10.0.0.2");
    for (int i = 0; i < 5; ++i) auth->Check("10.0.0.2", "000000");  // still locked: no new line
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].substr(9), "terlalu banyak PIN salah dari 10.0.0.2: alamat itu dikunci 1 menit\n");
    spendBudget(globalBudget - 8);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[1].substr(9),
              "terlalu banyak PIN salah dari berbagai alamat: PIN dari HP baru ditolak 1 menit\n");
    clock.now += 1min;
    spendBudget(1);
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_NE(logged[2].find("ditolak 2 menit"), std::string::npos);
    for (const auto& line : logged) {
        EXPECT_EQ(line.find("123456"), std::string::npos) << line;
        EXPECT_EQ(line.find("000000"), std::string::npos) << line;
    }
}

TEST_F(BudgetTest, TheTableIsCappedAndItsOldestRecordsGoFirst) {
    // Paired addresses are compared during a pause, so each of them can add a record.
    const int addresses = static_cast<int>(tableCap);
    for (int i = 0; i < addresses; ++i) {
        ASSERT_TRUE(auth->Check("fd00::" + std::to_string(i), "123456").ok);
        clock.now += 1ms;
    }
    spendBudget(globalBudget);  // the oldest records, from addresses that never paired
    for (int i = 0; i < addresses; ++i) {
        auth->Check("fd00::" + std::to_string(i), "bad");
        clock.now += 1ms;
    }
    EXPECT_EQ(auth->recordCount(), tableCap);
    // The newest record survived with its count: seven more wrong PINs lock it.
    const std::string newest = "fd00::" + std::to_string(addresses - 1);
    for (int i = 0; i < 7; ++i) EXPECT_FALSE(auth->Check(newest, "bad").blocked);
    EXPECT_TRUE(auth->Check(newest, "123456").blocked);
    // An hour later the records have nothing to say and are pruned.
    clock.now += 1h + 1min;
    auth->Check("10.0.0.1", "123456");
    EXPECT_EQ(auth->recordCount(), 0u);
}

TEST_F(AuthTest, WrongPinsOlderThanAnHourAreForgotten) {
    wrong(7);
    clock.now += 1h;
    wrong(7);  // a fresh count
    EXPECT_FALSE(auth->Check("10.0.0.2", "000000").blocked);
    EXPECT_TRUE(auth->Check("10.0.0.2", "000000").blocked);
}

TEST_F(BudgetTest, APausedAnswerTellsTheWaitLeftInWholeSeconds) {
    spendBudget(globalBudget);
    const struct {
        std::chrono::seconds later;
        std::chrono::seconds wait;
    } steps[] = {{0s, 60s}, {1s, 59s}, {58s, 1s}};
    for (const auto& s : steps) {
        clock.now += s.later;
        const auto r = auth->Check("10.8.3.1", "123456");
        EXPECT_TRUE(r.blocked);
        EXPECT_EQ(r.wait, s.wait) << s.later.count();
    }
    clock.now += 500ms;  // half a second left: at least one
    EXPECT_EQ(auth->Check("10.8.3.1", "123456").wait, 1s);
}

TEST_F(BudgetTest, ALiveSessionKeepsItsAddressPairedAndAnHourBeyondItsEnd) {
    EXPECT_TRUE(auth->Check("192.168.1.50", "123456").ok);
    auto live = auth->OpenSession("192.168.1.50", "192.168.1.50");
    ASSERT_TRUE(live);
    clock.now += 5h;  // streaming all along, no PIN checked since
    spendBudget(globalBudget);
    EXPECT_TRUE(newAddressBlocked());
    EXPECT_TRUE(auth->Check("192.168.1.50", "123456").ok) << "live";
    clock.now += 10min;
    live.reset();  // its Wi-Fi went
    clock.now += 59min;  // a quiet hour has passed: the budget is full again
    spendBudget(globalBudget);
    EXPECT_TRUE(newAddressBlocked());
    EXPECT_TRUE(auth->Check("192.168.1.50", "123456").ok) << "within the hour after its end";
}

TEST_F(BudgetTest, APhoneKeyPairsItsAddress) {
    const std::string key = *auth->Keys().Mint();
    EXPECT_TRUE(auth->Keys().Known(key));
    EXPECT_FALSE(auth->Keys().Known(""));
    EXPECT_FALSE(auth->Keys().Known(key.substr(1)));
    spendBudget(globalBudget);
    EXPECT_TRUE(auth->Check("10.7.0.1", "123456").blocked);
    auth->NotePaired("10.7.0.1");  // its key passed
    EXPECT_TRUE(auth->Check("10.7.0.1", "123456").ok);
}

TEST(PairingTokens, EachIsGoodOnceAndTheOldestGoFirst) {
    pairingTokens tokens;
    std::vector<std::string> issued;
    for (std::size_t i = 0; i < pairingTokenCap + 2; ++i) issued.push_back(*tokens.Issue());
    EXPECT_EQ(std::set<std::string>(issued.begin(), issued.end()).size(), issued.size());
    EXPECT_FALSE(tokens.Redeem(issued[0])) << "dropped for newer ones";
    EXPECT_FALSE(tokens.Redeem(issued[1]));
    EXPECT_TRUE(tokens.Redeem(issued[2]));
    EXPECT_FALSE(tokens.Redeem(issued[2])) << "spent";
    EXPECT_TRUE(tokens.Redeem(issued.back()));
    EXPECT_FALSE(tokens.Redeem(""));
}

TEST(PhoneKeys, AreKeptUpToTheirCap) {
    phoneKeys keys;
    const std::string first = *keys.Mint();
    for (std::size_t i = 1; i < phoneKeyCap; ++i) keys.Mint();
    EXPECT_TRUE(keys.Known(first));
    EXPECT_TRUE(keys.Known(first)) << "a key is not spent by use";
    keys.Mint();
    EXPECT_EQ(keys.count(), phoneKeyCap);
    EXPECT_FALSE(keys.Known(first));
}

}  // namespace
}  // namespace lirvano
