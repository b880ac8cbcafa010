// The injector thread: every phone's input in the order it was queued, releases behind a
// phone's earlier input, answers after the work they belong to, and the stop's release of
// everything every phone holds.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "input/injector.hpp"
#include "log_capture.hpp"
#include "recording_input.hpp"

namespace lirvano {
namespace {

using namespace std::chrono_literals;
constexpr auto patience = 10s;  // a guard against hangs, not a speed goal

protocol::input key(std::string name, std::string action = "") {
    return protocol::keyPress{std::move(name), std::move(action)};
}
protocol::input button(std::string name, std::string action) {
    return protocol::buttonPress{std::move(name), std::move(action)};
}
protocol::input move(std::int64_t x, std::int64_t y) { return protocol::pointerMove{x, y}; }

// The injector's calls, in order, from the injector's thread; tests read them after the
// answers they wait for.
class lockedRecord {
public:
    void add(const std::string& call) {
        std::lock_guard lock(mu);
        calls.push_back(call);
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mu);
        return calls;
    }

private:
    std::mutex mu;
    std::vector<std::string> calls;
};

// An answer to wait for.
class waiter {
public:
    Injector::doneReply done() {
        return [this] {
            std::lock_guard lock(mu);
            ++count;
            changed.notify_all();
        };
    }
    bool waitFor(int n) {
        std::unique_lock lock(mu);
        return changed.wait_for(lock, patience, [&] { return count >= n; });
    }

private:
    std::mutex mu;
    std::condition_variable changed;
    int count = 0;
};

TEST(Injector, EachPhonesInputArrivesInReadOrderWhileSeveralPhonesSend) {
    lockedRecord record;
    recordingInput fake([&](const std::string& call) { record.add(call); });
    Injector injector(&fake);
    constexpr int phones = 4, moves = 200;
    std::vector<std::thread> senders;
    waiter answered;
    for (int p = 0; p < phones; ++p) {
        senders.emplace_back([&, p] {
            const auto line = injector.open("10.0.0." + std::to_string(p));
            // Phone p moves by (p, i), so that the calls tell the phone and the order.
            for (int i = 1; i <= moves; ++i) injector.handle(line, move(p, i), [](Error) {});
            injector.after(answered.done());
        });
    }
    for (auto& s : senders) s.join();
    ASSERT_TRUE(answered.waitFor(phones));
    std::vector<int> last(phones, 0);
    int seen = 0;
    for (const std::string& call : record.all()) {
        const std::size_t space = call.find(' ', 5);  // "Move <p> <i>"
        const int p = std::stoi(call.substr(5, space - 5)), i = std::stoi(call.substr(space + 1));
        EXPECT_EQ(i, last[p] + 1) << call;
        last[p] = i;
        ++seen;
    }
    EXPECT_EQ(seen, phones * moves);
}

TEST(Injector, ErrorsComeBackWithTheMessageTheyBelongTo) {
    recordingInput fake;
    fake.failing = {"Key 66 tap"};
    Injector injector(&fake);
    const auto line = injector.open("10.0.0.1");
    std::promise<std::vector<std::string>> result;
    auto errors = std::make_shared<std::vector<std::string>>();
    for (const char* name : {"KeyA", "KeyB", "Nope"}) {
        injector.handle(line, key(name), [errors](Error err) { errors->push_back(err.message()); });
    }
    injector.after([&] { result.set_value(*errors); });
    auto answer = result.get_future();
    ASSERT_EQ(answer.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(answer.get(), (std::vector<std::string>{"", "gagal: Key 66 tap", "tombol tidak dikenal \"Nope\""}));
}

TEST(Injector, WithoutAnInjectorEveryInputMessageGivesTheOffError) {
    Injector injector(nullptr);
    const auto line = injector.open("10.0.0.1");
    std::promise<std::string> result;
    injector.handle(line, key("KeyA"), [&](Error err) { result.set_value(err.message()); });
    auto answer = result.get_future();
    ASSERT_EQ(answer.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(answer.get(), "kontrol keyboard/mouse dimatikan di agent");
}

TEST(Injector, CloseReleasesBehindThePhonesInputAndLogsAFailureBeforeItsAnswer) {
    logCapture log;
    lockedRecord record;
    recordingInput fake([&](const std::string& call) {
        record.add(call);
        if (call == "Button 1 up") record.add("(failed)");
    });
    fake.failing = {"Button 1 up"};
    Injector injector(&fake);
    const auto line = injector.open("10.0.0.7");
    waiter closed;
    for (const auto& m : {key("ShiftLeft", "d"), key("KeyA", "t"), button("", "d")}) {
        injector.handle(line, m, [](Error) {});
    }
    injector.handle(line, button("right", "d"), [](Error) {});
    injector.handle(line, key("ShiftLeft", "u"), [](Error) {});
    injector.handle(line, key("ControlLeft", "d"), [](Error) {});
    std::vector<std::string> linesAtAnswer;
    injector.close(line, [&, done = closed.done()] {
        linesAtAnswer = log.lines();
        done();
    });
    ASSERT_TRUE(closed.waitFor(1));
    EXPECT_EQ(record.all(), (std::vector<std::string>{"Key 160 down", "Key 65 tap", "Button 0 down", "Button 1 down",
                                                      "Key 160 up", "Key 162 down", "Key 162 up", "Button 0 up",
                                                      "Button 1 up", "(failed)"}));
    EXPECT_EQ(linesAtAnswer, (std::vector<std::string>{"melepas tombol yang ditahan 10.0.0.7: gagal: Button 1 up"}));

    // A closed line is not released again at the stop.
    EXPECT_TRUE(injector.releaseEveryone(std::chrono::steady_clock::now() + patience));
    EXPECT_EQ(record.all().size(), 10u);
}

TEST(Injector, TheStopReleasesWhatEveryOpenPhoneHoldsAndLaterInputHasNoEffect) {
    lockedRecord record;
    recordingInput fake([&](const std::string& call) { record.add(call); });
    Injector injector(&fake);
    const auto first = injector.open("10.0.0.1");
    const auto second = injector.open("10.0.0.2");
    injector.handle(first, key("ShiftLeft", "d"), [](Error) {});
    injector.handle(second, key("KeyA", "d"), [](Error) {});
    injector.handle(first, key("KeyB", "t"), [](Error) {});
    EXPECT_TRUE(injector.releaseEveryone(std::chrono::steady_clock::now() + patience));
    auto calls = record.all();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
              (std::vector<std::string>{"Key 160 down", "Key 65 down", "Key 66 tap"}));
    std::sort(calls.begin() + 3, calls.end());  // the phones' order among themselves is not fixed
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 3, calls.end()),
              (std::vector<std::string>{"Key 160 up", "Key 65 up"}));

    std::promise<std::string> later;
    injector.handle(first, key("Nope", "d"), [&](Error err) { later.set_value(err.message()); });
    waiter closed;
    injector.close(second, closed.done());
    EXPECT_TRUE(injector.releaseEveryone(std::chrono::steady_clock::now() + patience));  // again: at once
    auto answer = later.get_future();
    ASSERT_EQ(answer.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(answer.get(), "") << "answered, without effect";
    EXPECT_TRUE(closed.waitFor(1));
    EXPECT_EQ(record.all().size(), 5u);
}

TEST(Injector, TheStopGivesUpAtItsDeadlineWhileTheInjectorIsStuck) {
    std::mutex gate;
    std::unique_lock stuck(gate);
    recordingInput fake([&](const std::string&) { std::lock_guard pass(gate); });
    Injector injector(&fake);
    const auto line = injector.open("10.0.0.1");
    injector.handle(line, key("KeyA", "d"), [](Error) {});
    EXPECT_FALSE(injector.releaseEveryone(std::chrono::steady_clock::now() + 50ms));
    stuck.unlock();
    EXPECT_TRUE(injector.releaseEveryone(std::chrono::steady_clock::now() + patience));
}

}  // namespace
}  // namespace lirvano
