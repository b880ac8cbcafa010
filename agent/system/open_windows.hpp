// How the Windows agent opens a URL, apart from the OS calls it makes. Windows only.
//
// A process started by CreateProcessW inherits the caller's token: an agent run as
// Administrator would open an elevated browser, with the administrator's rights behind
// every page it loads. Explorer's own shell starts programs as the desktop user, so the URL
// is handed to it (its ShellExecute, reached through the desktop window's view), as a
// double-click would. Only an agent that is not elevated may fall back to starting the
// browser itself when the shell cannot be reached (no Explorer, a shell replacement).
#pragma once

#include <string>

namespace lirvano {

class urlOpeningApi {
public:
    virtual ~urlOpeningApi() = default;
    // Whether the agent's token is elevated (TokenElevation).
    virtual bool agentIsElevated() = 0;
    // Explorer's ShellExecute of the URL, from an apartment of its own: true when it took it.
    virtual bool openThroughDesktopShell(const std::wstring& url) = 0;
    // rundll32 url.dll,FileProtocolHandler URL, started by the agent itself.
    virtual bool openDirectly(const std::wstring& url) = 0;
};

urlOpeningApi& windowsUrlOpening();

// The rule above; the calls of the api in order. Failures are ignored.
void openUrl(urlOpeningApi& api, const std::wstring& url);

}  // namespace lirvano
