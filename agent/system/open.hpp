// Hands a URL to the PC's default browser. Does not wait; failures are ignored.
#pragma once

#include <string>

namespace lirvano {

// Windows: rundll32 url.dll,FileProtocolHandler URL; Linux: xdg-open URL. The helper is
// started from an argument vector (no shell) and detached.
void openBrowser(const std::string& url);

}  // namespace lirvano
