#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <ctime>
#include <mutex>

#include "system/console.hpp"
#include "system/console_windows.hpp"
#include "system/shutdown.hpp"
#include "system/utf16_windows.hpp"

namespace lirvano {
namespace {

// A console shows UTF-8 bytes correctly only in code page 65001, so text for a console goes
// through the wide-character interface. A file or pipe gets the UTF-8 bytes unchanged, with
// bare line feeds (no text-mode translation).
void writeHandle(DWORD which, std::string_view utf8) {
    HANDLE h = GetStdHandle(which);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return;
    DWORD mode = 0;
    if (GetConsoleMode(h, &mode)) {
        std::wstring wide = toWide(utf8);
        const wchar_t* p = wide.data();
        size_t left = wide.size();
        while (left > 0) {
            DWORD written = 0;
            if (!WriteConsoleW(h, p, static_cast<DWORD>(left), &written, nullptr) || written == 0) return;
            p += written;
            left -= written;
        }
        return;
    }
    while (!utf8.empty()) {
        DWORD written = 0;
        if (!WriteFile(h, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr) || written == 0) return;
        utf8.remove_prefix(written);
    }
}

std::mutex handlerMu;  // guards interruptHandler
std::function<void()> interruptHandler;

// How long the close of the console window waits for the stop path: Windows ends the
// process about 5 s after the close whatever the handler does.
constexpr auto closeGrace = std::chrono::milliseconds(4500);

BOOL WINAPI onConsoleControl(DWORD event) {
    const controlAction action = actionFor(event);
    if (action == controlAction::notHandled) return FALSE;
    std::function<void()> handler;
    {
        std::lock_guard lock(handlerMu);
        handler = interruptHandler;
    }
    if (handler) handler();
    // Windows ends the process as soon as the handler of a close returns: it returns only
    // once the stop path on the main thread (releasing the keys phones hold) is done.
    if (action == controlAction::stopAndLinger) stopAgentAndWait(closeGrace);
    return TRUE;
}

class realConsole final : public consoleSystem {
public:
    BOOL GetConsoleMode(DWORD* mode) override { return ::GetConsoleMode(input(), mode); }
    BOOL SetConsoleMode(DWORD mode) override { return ::SetConsoleMode(input(), mode); }
    DWORD GetConsoleProcessList() override {
        DWORD ids[4];
        return ::GetConsoleProcessList(ids, 4);
    }
    void writeStderr(std::string_view utf8) override { writeHandle(STD_ERROR_HANDLE, utf8); }
    void readLine() override {
        char c = 0;
        DWORD got = 0;
        // Line input: the read returns once Enter is pressed (or at the end of input).
        while (ReadFile(input(), &c, 1, &got, nullptr) && got == 1 && c != '\n') {
        }
    }

private:
    static HANDLE input() { return GetStdHandle(STD_INPUT_HANDLE); }
};

consoleSession& theConsole() {
    static consoleSession session(windowsConsole());
    return session;
}

}  // namespace

consoleSystem& windowsConsole() {
    static realConsole console;
    return console;
}

void consoleSession::begin() {
    std::lock_guard lock(mu);
    DWORD mode = 0;
    if (ended || !system.GetConsoleMode(&mode) || (mode & ENABLE_QUICK_EDIT_MODE) == 0) return;
    // QuickEdit is one of the extended flags: it changes only together with that bit.
    if (system.SetConsoleMode((mode | ENABLE_EXTENDED_FLAGS) & ~DWORD{ENABLE_QUICK_EDIT_MODE})) {
        changed = true;
        original = mode | ENABLE_EXTENDED_FLAGS;
    }
}

void consoleSession::end(int status) {
    std::lock_guard lock(mu);
    if (ended) return;
    ended = true;
    if (changed) system.SetConsoleMode(original);
    if (status != 0 && system.GetConsoleProcessList() == 1) {
        system.writeStderr(pressEnterPrompt);
        system.readLine();
    }
}

std::vector<std::string> argumentsOfCommandLine(const wchar_t* commandLine) {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(commandLine, &count);
    if (words == nullptr) return args;
    for (int i = 1; i < count; ++i) args.push_back(toUtf8(words[i]));
    LocalFree(words);
    return args;
}

controlAction actionFor(DWORD controlEvent) {
    switch (controlEvent) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT: return controlAction::stop;
        case CTRL_CLOSE_EVENT: return controlAction::stopAndLinger;
        default: return controlAction::notHandled;  // log-off and shut-down reach services only
    }
}

void prepareProcess() {
    SetConsoleTitleW(L"Lirvano");
    theConsole().begin();
}

std::vector<std::string> commandLineArguments(int, char**) {
    // main's argv is in the ANSI code page, which cannot hold every character of a -pin.
    return argumentsOfCommandLine(GetCommandLineW());
}

void endProcess(int status) {
    theConsole().end(status);
    std::_Exit(status);
}

void writeStdout(std::string_view utf8) { writeHandle(STD_OUTPUT_HANDLE, utf8); }

// Consoles since Windows 10 show colour sequences once asked to; older ones refuse the mode.
bool stdoutTakesColour() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out == nullptr || out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return false;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
    return SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}
void writeStderr(std::string_view utf8) { writeHandle(STD_ERROR_HANDLE, utf8); }

InterruptSubscription::InterruptSubscription(std::function<void()> onInterrupt) {
    {
        std::lock_guard lock(handlerMu);
        interruptHandler = std::move(onInterrupt);
    }
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

InterruptSubscription::~InterruptSubscription() {
    SetConsoleCtrlHandler(onConsoleControl, FALSE);
    std::lock_guard lock(handlerMu);
    interruptHandler = nullptr;
}

std::string localTimeOfDay() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_s(&local, &now);
    char text[16];
    snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::string hostName() {
    wchar_t name[256];
    DWORD size = 256;
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return "";
    return toUtf8({name, size});
}

}  // namespace lirvano
