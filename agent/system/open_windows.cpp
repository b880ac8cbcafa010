#include <windows.h>

#include <exdisp.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shobjidl.h>

#include <thread>

#include "system/open.hpp"
#include "system/open_windows.hpp"
#include "system/com_windows.hpp"
#include "system/utf16_windows.hpp"

namespace lirvano {
namespace {

struct variantValue {
    VARIANT v;
    variantValue() { VariantInit(&v); }
    variantValue(const variantValue&) = delete;
    variantValue& operator=(const variantValue&) = delete;
    ~variantValue() { VariantClear(&v); }
};

// From the shell windows' list to the desktop's view, its application object and so to the
// ShellExecute that runs inside Explorer.
bool shellExecuteInExplorer(const std::wstring& url) {
    released<IShellWindows> windows;
    if (FAILED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                reinterpret_cast<void**>(&windows.p))) || !windows.p) {
        return false;
    }
    variantValue location, root;
    LONG window = 0;
    released<IDispatch> desktop;
    if (windows.p->FindWindowSW(&location.v, &root.v, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH, &desktop.p) != S_OK ||
        !desktop.p) {
        return false;
    }
    released<IServiceProvider> services;
    if (FAILED(desktop.p->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(&services.p)))) return false;
    released<IShellBrowser> browser;
    if (FAILED(services.p->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, reinterpret_cast<void**>(&browser.p))))
        return false;
    released<IShellView> view;
    if (FAILED(browser.p->QueryActiveShellView(&view.p)) || !view.p) return false;
    released<IDispatch> background;
    if (FAILED(view.p->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, reinterpret_cast<void**>(&background.p))))
        return false;
    released<IShellFolderViewDual> folderView;
    if (FAILED(background.p->QueryInterface(IID_IShellFolderViewDual, reinterpret_cast<void**>(&folderView.p))))
        return false;
    released<IDispatch> application;
    if (FAILED(folderView.p->get_Application(&application.p)) || !application.p) return false;
    released<IShellDispatch2> shell;
    if (FAILED(application.p->QueryInterface(IID_IShellDispatch2, reinterpret_cast<void**>(&shell.p)))) return false;
    BSTR file = SysAllocString(url.c_str());
    if (file == nullptr) return false;
    variantValue arguments, folder, operation, show;
    show.v.vt = VT_I4;
    show.v.lVal = SW_SHOWNORMAL;
    const HRESULT hr = shell.p->ShellExecute(file, arguments.v, folder.v, operation.v, show.v);
    SysFreeString(file);
    return SUCCEEDED(hr);
}

class windowsUrlCalls final : public urlOpeningApi {
public:
    bool agentIsElevated() override {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
        TOKEN_ELEVATION elevation{};
        DWORD size = 0;
        const bool elevated = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
                              elevation.TokenIsElevated != 0;
        CloseHandle(token);
        return elevated;
    }

    bool openThroughDesktopShell(const std::wstring& url) override {
        // Explorer's objects live in apartments: the call gets a thread and an apartment of
        // its own, whatever the caller's.
        bool opened = false;
        std::thread shellThread([&] {
            const apartment com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
            opened = com.entered && shellExecuteInExplorer(url);
        });
        shellThread.join();
        return opened;
    }

    bool openDirectly(const std::wstring& url) override {
        // rundll32 is looked up in the folders of PATH only: SearchPathW without a path would
        // also try the current folder, where anybody could have put a rundll32.exe. The full
        // path then goes to CreateProcessW so that no other lookup happens.
        wchar_t searchPath[32767];
        if (GetEnvironmentVariableW(L"PATH", searchPath, 32767) == 0) return false;
        wchar_t program[MAX_PATH];
        if (SearchPathW(searchPath, L"rundll32.exe", nullptr, MAX_PATH, program, nullptr) == 0) return false;
        std::wstring commandLine = L"rundll32 url.dll,FileProtocolHandler \"" + url + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(program, commandLine.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                            &startup, &process)) {
            return false;
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return true;
    }
};

}  // namespace

urlOpeningApi& windowsUrlOpening() {
    static windowsUrlCalls calls;
    return calls;
}

void openUrl(urlOpeningApi& api, const std::wstring& url) {
    if (api.openThroughDesktopShell(url)) return;
    if (!api.agentIsElevated()) api.openDirectly(url);
}

void openBrowser(const std::string& url) {
    // The shell may take a moment to answer; the start does not wait for it.
    std::thread([url] { openUrl(windowsUrlOpening(), toWide(url)); }).detach();
}

}  // namespace lirvano
