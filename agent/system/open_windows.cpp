#include <windows.h>

#include "system/open.hpp"
#include "system/utf16_windows.hpp"

namespace lirvano {

void openBrowser(const std::string& url) {
    // rundll32 is looked up in the folders of PATH only: SearchPathW without a path would
    // also try the current folder, where anybody could have put a rundll32.exe. The full
    // path then goes to CreateProcessW so that no other lookup happens.
    wchar_t searchPath[32767];
    if (GetEnvironmentVariableW(L"PATH", searchPath, 32767) == 0) return;
    wchar_t program[MAX_PATH];
    if (SearchPathW(searchPath, L"rundll32.exe", nullptr, MAX_PATH, program, nullptr) == 0) return;
    std::wstring commandLine = L"rundll32 url.dll,FileProtocolHandler \"" + toWide(url) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(program, commandLine.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                       nullptr, &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

}  // namespace lirvano
