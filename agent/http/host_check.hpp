// The Host rule that keeps other web sites out. A page whose own name a rebinding DNS
// server points at 127.0.0.1 (or at this PC's LAN address) reaches the agent from the PC's
// browser as its own origin, but its requests name its own host ("evil.example"), which
// the agent refuses before it looks at anything else. The names that do reach the agent
// are those a phone or the PC's own browser uses: an address, localhost, or the PC's name.
#pragma once

#include <string_view>

namespace lirvano {

// Whether `host` (a Host header value or the authority of an absolute-form target, with or
// without a port) is one of: an IPv4 literal, a bracketed IPv6 literal, "localhost" or a
// name under ".localhost", the PC's host name `pcName`, or `pcName` followed by ".local",
// ".lan" or ".home.arpa". Names are compared without regard to ASCII case and may end in
// one dot. An empty `pcName` allows none of the PC's own names.
bool hostAllowed(std::string_view host, std::string_view pcName);

// The refusal's text (status 403).
inline constexpr std::string_view hostRefusedText = "nama host tidak dikenal";

}  // namespace lirvano
