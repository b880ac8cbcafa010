#include <windows.h>

#include <ctime>
#include <mutex>

#include "console.hpp"
#include "utf16_windows.hpp"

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

BOOL WINAPI onConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    std::function<void()> handler;
    {
        std::lock_guard lock(handlerMu);
        handler = interruptHandler;
    }
    if (handler) handler();
    return TRUE;
}

}  // namespace

void prepareProcess() {}

void writeStdout(std::string_view utf8) { writeHandle(STD_OUTPUT_HANDLE, utf8); }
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
