// The process's console: writing UTF-8 text to standard output and standard error,
// the console interrupt (Ctrl+C, Ctrl+Break, SIGINT, SIGTERM) and the local time of day.
// console_linux.cpp and console_windows.cpp implement it for each platform.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lirvano {

// Process-wide set-up before any other thread starts: on Linux a writing thread must
// not die of SIGPIPE when a phone resets its connection; on Windows the console gets the
// product's title and loses QuickEdit (console_windows.hpp says why) until endProcess.
void prepareProcess();

// The command-line arguments after the program name, in UTF-8 (on Windows read from the
// wide-character command line, not from argv).
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Ends the process with the status, without waiting for other threads, after giving the
// console back as prepareProcess found it. On Windows, after a failure in a console window
// of its own, it first waits for Enter.
[[noreturn]] void endProcess(int status);

// Writes the text as one write. On a Windows console the UTF-8 text is shown through
// the console's wide-character interface; redirected output gets the raw bytes.
void writeStdout(std::string_view utf8);
void writeStderr(std::string_view utf8);

// Whether standard output is a terminal that shows colour sequences (on Windows a console,
// switched to take them). Output to a file or pipe never does.
bool stdoutTakesColour();

// Calls onInterrupt (from another thread) on the first Ctrl+C / Ctrl+Break / closing of
// the console window / SIGINT / SIGTERM / SIGHUP. Destroying the subscription cancels it.
class InterruptSubscription {
public:
    explicit InterruptSubscription(std::function<void()> onInterrupt);
    ~InterruptSubscription();
    InterruptSubscription(const InterruptSubscription&) = delete;
    InterruptSubscription& operator=(const InterruptSubscription&) = delete;
};

// "HH:MM:SS" of the local time now.
std::string localTimeOfDay();

// The machine's host name as configured, or the empty text when it cannot be read.
std::string hostName();

}  // namespace lirvano
