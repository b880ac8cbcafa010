// The console at start and exit (QuickEdit, the wait for Enter), the command line and the
// console control events, through a recording fake of the console calls.
#include "system/console_windows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace lirvano {
namespace {

// Logs each call in order and answers from the public fields, so a test can compare the whole
// sequence, including calls that must not happen.
class fakeConsole final : public consoleSystem {
public:
    bool isConsole = true;
    DWORD mode = 0;
    bool setFails = false;
    // Two attached processes stand for a shell sharing the console, so by default a failing end
    // does not wait for Enter.
    DWORD processes = 2;
    std::vector<std::string> calls;

    BOOL GetConsoleMode(DWORD* out) override {
        calls.push_back("GetConsoleMode");
        // The call is logged before it fails, and the caller's mode is left unwritten, so
        // redirected input still shows one GetConsoleMode in the log.
        if (!isConsole) return FALSE;
        *out = mode;
        return TRUE;
    }
    BOOL SetConsoleMode(DWORD m) override {
        // The longest text is 17 characters up to 0x, 8 hex digits of a 32-bit DWORD and the
        // terminator: 26 of the 32 bytes.
        char text[32];
        snprintf(text, sizeof text, "SetConsoleMode 0x%lx", static_cast<unsigned long>(m));
        calls.push_back(text);
        // A refused change stays in the log but leaves the stored mode as it was.
        if (setFails) return FALSE;
        mode = m;
        return TRUE;
    }
    DWORD GetConsoleProcessList() override {
        calls.push_back("GetConsoleProcessList");
        return processes;
    }
    void writeStderr(std::string_view text) override { calls.push_back("write " + std::string(text)); }
    // Returns at once, so a test of the wait for Enter cannot block.
    void readLine() override { calls.push_back("readLine"); }
};

// Carries the "write " prefix that writeStderr adds, so it matches a log entry and not the bare
// text on the console.
const std::string prompt = "write Tekan Enter untuk menutup.\n";

// Windows heeds the QuickEdit bit only when the extended flag 0x80 is set with it, so both writes
// carry that flag. From 0x47, clearing 0x40 and adding 0x80 gives 0x87, and the restore writes
// 0x47 with 0x80, which is 0xc7. If the first change is refused, there is nothing to restore and
// end makes no call.
TEST(ConsoleSession, QuickEditIsOffWhileTheAgentRunsAndRestoredAtTheEnd) {
    const struct {
        const char* name;
        bool isConsole;
        DWORD mode;
        bool setFails;
        std::vector<std::string> calls;  // begin, then end(0)
    } table[] = {
        // 0x1f7 is a fresh Windows 10 console: QuickEdit (0x40), Insert (0x20), extended flags (0x80).
        {"QuickEdit on", true, 0x1f7, false,
         {"GetConsoleMode", "SetConsoleMode 0x1b7", "SetConsoleMode 0x1f7"}},
        {"QuickEdit on, extended flag not reported", true, 0x47, false,
         {"GetConsoleMode", "SetConsoleMode 0x87", "SetConsoleMode 0xc7"}},
        {"QuickEdit off already", true, 0x1b7, false, {"GetConsoleMode"}},
        {"input redirected", false, 0, false, {"GetConsoleMode"}},
        {"mode refused", true, 0x1f7, true, {"GetConsoleMode", "SetConsoleMode 0x1b7"}},
    };
    for (const auto& row : table) {
        fakeConsole console;
        console.isConsole = row.isConsole;
        console.mode = row.mode;
        console.setFails = row.setFails;
        consoleSession session(console);
        session.begin();
        session.end(0);
        session.end(0);  // a second end (a fatal line during the stop) changes nothing more
        EXPECT_EQ(console.calls, row.calls) << row.name;
    }
}

// A process count of 1 means that this process alone holds the console, so the window would vanish
// with its message on exit. A count of 0 is the call's failure and must not be taken for being
// alone.
TEST(ConsoleSession, AFailureInAWindowOfItsOwnWaitsForEnter) {
    const struct {
        const char* name;
        int status;
        DWORD processes;
        bool waits;
    } table[] = {
        {"fatal, started by a double-click", 1, 1, true},
        {"bad command line, alone", 2, 1, true},
        {"fatal, started from a shell", 1, 2, false},
        {"fatal, no console at all", 1, 0, false},
        {"orderly stop, alone", 0, 1, false},
    };
    for (const auto& row : table) {
        fakeConsole console;
        // With no readable input mode, begin logs one call and end has nothing to restore, which
        // keeps the expected list down to the wait itself.
        console.isConsole = false;
        console.processes = row.processes;
        consoleSession session(console);
        session.begin();
        session.end(row.status);
        std::vector<std::string> expected = {"GetConsoleMode"};
        // Status 0 settles the matter before the process count is asked for, so an orderly stop
        // logs no such call even when alone.
        if (row.status != 0) expected.push_back("GetConsoleProcessList");
        if (row.waits) {
            expected.push_back(prompt);
            expected.push_back("readLine");
        }
        EXPECT_EQ(console.calls, expected) << row.name;
    }
}

// A real wait can last until the user closes the window, so a restore placed after it might not
// run.
TEST(ConsoleSession, TheModeIsRestoredBeforeTheWaitForEnter) {
    fakeConsole console;
    console.mode = 0x1f7;
    console.processes = 1;
    consoleSession session(console);
    session.begin();
    session.end(1);
    EXPECT_EQ(console.calls, (std::vector<std::string>{"GetConsoleMode", "SetConsoleMode 0x1b7", "SetConsoleMode 0x1f7",
                                                       "GetConsoleProcessList", prompt, "readLine"}));
}

// An end that comes first makes a later begin do nothing, not even read the mode; otherwise
// QuickEdit would be switched off with no end left to restore it.
TEST(ConsoleSession, BeginAfterTheEndLeavesTheConsoleAlone) {
    fakeConsole console;
    console.mode = 0x1f7;
    consoleSession session(console);
    session.end(0);
    session.begin();
    EXPECT_TRUE(console.calls.empty());
}

// Quotes group words and are dropped, "" stays as an empty argument, and \" yields a literal
// quote. The surrogate pair d83d de00 must be joined into one code point before encoding, giving
// the four bytes f0 9f 98 80 and not two separate three-byte sequences.
TEST(CommandLine, ArgumentsAreUtf8AfterTheProgramName) {
    const struct {
        const wchar_t* line;
        std::vector<std::string> args;
    } table[] = {
        {L"lirvano.exe", {}},
        {L"\"C:\\Program Files\\Lirvano\\lirvano.exe\" -tone", {"-tone"}},
        {L"lirvano.exe -pin \x00e9\x00e8\x20ac\xd83d\xde00 -port=9000", {"-pin", "\xc3\xa9\xc3\xa8\xe2\x82\xac\xf0\x9f\x98\x80", "-port=9000"}},
        {L"lirvano.exe -pin \"12 34\" \"\"", {"-pin", "12 34", ""}},
        {L"lirvano.exe -pin a\\\"b", {"-pin", "a\"b"}},
    };
    for (const auto& row : table) EXPECT_EQ(argumentsOfCommandLine(row.line), row.args);
}

// Windows ends the process once the handler for a close event returns, so that event needs the
// lingering action, while Ctrl+C and Ctrl+Break need only the stop. The number 99 is no defined
// event and shows that unknown values are left unhandled.
TEST(ControlEvents, CloseStopsAndHoldsTheProcessForTheStopPath) {
    EXPECT_EQ(actionFor(CTRL_C_EVENT), controlAction::stop);
    EXPECT_EQ(actionFor(CTRL_BREAK_EVENT), controlAction::stop);
    EXPECT_EQ(actionFor(CTRL_CLOSE_EVENT), controlAction::stopAndLinger);
    EXPECT_EQ(actionFor(CTRL_LOGOFF_EVENT), controlAction::notHandled);
    EXPECT_EQ(actionFor(CTRL_SHUTDOWN_EVENT), controlAction::notHandled);
    EXPECT_EQ(actionFor(99), controlAction::notHandled);
}

}  // namespace
}  // namespace lirvano
