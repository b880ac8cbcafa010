// Whether a request to a PIN-checked path can only have come from the agent's own page.
//
// A page of any other site can make a phone's browser send a simple GET (a <script> or
// <img> tag) and read from its load or error event whether the answer was a success; it
// can open a WebSocket too. Such requests are refused before a PIN, token or key counts,
// so that another site can neither search the PIN nor spend the budget that keeps
// searchers out. The marks a browser adds, in the order they are trusted:
//
// - Sec-Fetch-Site, where sent (to secure origins and loopback): "same-origin" or
//   "none" (typed into the address bar) pass, anything else is refused;
// - Origin, where sent (every WebSocket, every cross-origin fetch): it must name the
//   agent as the Host does;
// - an X-Lirvano-Key or X-Lirvano-Token header: a page of another site cannot send a
//   header of its own without a preflight, which the agent never grants;
// - a Referer of the agent's own origin, which another site cannot make a browser send
//   (the page before it sent the header above);
// - no User-Agent at all: no browser sends such a request, so no page can have made it
//   (tools and tests).
// A WebSocket without an Origin is no browser's either.
#pragma once

#include <string_view>

#include "http/http_reply.hpp"

namespace lirvano {

inline constexpr std::string_view phoneKeyHeader = "X-Lirvano-Key";
inline constexpr std::string_view pairingTokenHeader = "X-Lirvano-Token";

enum class requestKind { plain, webSocket };

// `host` is the request's host (the Host header, or the authority of an absolute-form
// target), compared without regard to ASCII case.
bool sameOriginRequest(const httpRequest& req, std::string_view host, requestKind kind);

}  // namespace lirvano
