// Hands a URL to the PC's default browser. Does not wait; failures are ignored.
#pragma once

#include <string>

namespace lirvano {

// Windows: Explorer's shell opens it as the desktop user (open_windows.hpp), or, for an
// agent that is not elevated, rundll32 url.dll,FileProtocolHandler URL; Linux: xdg-open URL.
// A helper is started from an argument vector (no command shell) and detached.
void openBrowser(const std::string& url);

}  // namespace lirvano
