// What the agent does with its Windows console at start and at exit, behind a seam of the
// console calls it makes so that tests can drive it without a console.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lirvano {

// The console functions used on standard input, each mirroring the Windows function.
class consoleSystem {
public:
    virtual ~consoleSystem() = default;
    virtual BOOL GetConsoleMode(DWORD* mode) = 0;
    virtual BOOL SetConsoleMode(DWORD mode) = 0;
    // The number of processes attached to the console (0 when there is none).
    virtual DWORD GetConsoleProcessList() = 0;
    virtual void writeStderr(std::string_view utf8) = 0;
    // Reads standard input up to a line end (or its end).
    virtual void readLine() = 0;
};

consoleSystem& windowsConsole();

// The classic console window has QuickEdit on: one click into it starts a selection, and
// while text is selected every write to the console blocks, which would stall whatever
// thread writes the log. The agent switches QuickEdit off for its lifetime and gives the
// console (shared with the shell it was started from) back as it found it.
class consoleSession {
public:
    explicit consoleSession(consoleSystem& system) : system(system) {}

    // Switches QuickEdit off when standard input is a console that has it on.
    void begin();
    // Restores what begin changed (once, whoever calls first). With a failure status and
    // no other process on the console (the .exe was started by a double-click, so the
    // window closes with it), waits for Enter after saying so, so the last lines can be read.
    void end(int status);

private:
    consoleSystem& system;
    std::mutex mu;  // guards the fields below: end can race begin's thread and other ends
    bool changed = false;
    bool ended = false;
    DWORD original = 0;
};

// The line shown before the wait for Enter.
inline constexpr std::string_view pressEnterPrompt = "Tekan Enter untuk menutup.\n";

// The arguments of a Windows command line after the program name, in UTF-8, split by the
// rules of CommandLineToArgvW.
std::vector<std::string> argumentsOfCommandLine(const wchar_t* commandLine);

// What a console control event makes the agent do.
enum class controlAction {
    notHandled,     // the next handler (Windows' default) decides
    stop,           // raise the stop signal; the process goes on to its orderly stop
    stopAndLinger,  // raise it and keep Windows from ending the process until the stop is done
};
controlAction actionFor(DWORD controlEvent);

}  // namespace lirvano
