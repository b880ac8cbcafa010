/*
 * Checks the order in which lockSession tries its commands, what runProgram reports, and how the
 * lock message decodes. lockSession is given the function that runs a command, so the test
 * supplies the answers and no real session is locked.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "input/session_lock.hpp"
#include "protocol/inbound.hpp"

namespace lirvano {
namespace {

using command = std::vector<std::string>;
const command xdg{"xdg-screensaver", "lock"};
const command logind{"loginctl", "lock-session"};

TEST(SessionLock, TriesTheScreensaverThenLogindAndStopsAtTheFirstThatLocks) {
    struct lockCase {
        const char* name;
        // 0 means the program locked the session, another number that it failed, and nullopt that
        // it could not start; the last two both lead to the next command.
        std::vector<std::optional<int>> answers;  // what each run gives, in order
        std::vector<command> ran;
        std::string error;
    };
    const std::string none = "tidak ada screensaver di sesi ini yang bisa mengunci PC";
    const lockCase cases[] = {
        {"screensaver locks", {0}, {xdg}, ""},
        {"screensaver fails, logind locks", {1, 0}, {xdg, logind}, ""},
        {"no screensaver program, logind locks", {std::nullopt, 0}, {xdg, logind}, ""},
        {"neither answers", {4, 1}, {xdg, logind}, none},
        {"neither is installed", {std::nullopt, std::nullopt}, {xdg, logind}, none},
    };
    for (const lockCase& c : cases) {
        std::vector<command> ran;
        const Error err = lockSession([&](const command& argv) {
            ran.push_back(argv);
            // The command is recorded first, so size() - 1 is this run's index. at throws if
            // lockSession runs more commands than the case has answers.
            return c.answers.at(ran.size() - 1);
        });
        EXPECT_EQ(ran, c.ran) << c.name;
        EXPECT_EQ(err.message(), c.error) << c.name;
    }
    EXPECT_EQ(sessionLockCommands(), (std::vector<command>{xdg, logind}));
}

TEST(SessionLock, RunProgramGivesTheExitStatusOrNothingWhenItCannotStart) {
    EXPECT_EQ(runProgram({"true"}), 0);
    EXPECT_EQ(runProgram({"sh", "-c", "exit 3"}), 3);
    EXPECT_EQ(runProgram({"lirvano-no-such-program"}), std::nullopt);
    EXPECT_EQ(runProgram({}), std::nullopt);
}

TEST(SessionLock, TheLockMessageIsAnInputKind) {
    const auto lock = protocol::decode(R"({"type":"lock"})");
    ASSERT_TRUE(lock);
    const auto* in = std::get_if<protocol::input>(&*lock);
    ASSERT_TRUE(in);
    EXPECT_TRUE(std::holds_alternative<protocol::lockSession>(*in));
    // Type names are case-sensitive, and an unknown one decodes to ignored rather than failing.
    const auto other = protocol::decode(R"({"type":"Lock"})");
    ASSERT_TRUE(other);
    EXPECT_TRUE(std::holds_alternative<protocol::ignored>(*other));
}

}  // namespace
}  // namespace lirvano
