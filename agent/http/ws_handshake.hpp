// The checks a WebSocket upgrade request must pass before the connection is switched,
// in the order they are made; the first that fails decides the refusal's status.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/http_reply.hpp"

namespace lirvano {

// Whether the comma-separated token lists of every header line named `name` hold `token`
// (compared without regard to ASCII case). A line that is not a clean token list is
// skipped from the first stray character on.
bool headerHasToken(const httpRequest& req, std::string_view name, std::string_view token);

// The host (with port) of a URL, the way a browser writes an Origin ("http://host:port");
// empty for a URL without an authority ("null"); nullopt when the text is not a URL.
std::optional<std::string> urlHost(std::string_view url);

// The same-origin rule: no Origin header passes; otherwise the host (with port) of the
// Origin URL must equal `host` without regard to ASCII case. An Origin that does not parse
// as a URL fails.
bool originAllowed(const httpRequest& req, std::string_view host);

// Whether a Sec-WebSocket-Key value is the padded standard Base64 form of 16 bytes.
bool isChallengeKey(std::string_view key);

// nullopt when the request may be upgraded; otherwise the refusal's status: 400 (no
// "upgrade" in Connection, no "websocket" in Upgrade, no version 13, bad key), 405 (not
// GET), 403 (origin). `host` is the request's host (the Host header, or the authority of
// an absolute-form target).
std::optional<boost::beast::http::status> checkUpgrade(const httpRequest& req, std::string_view host);

// The refusal itself: header Sec-Websocket-Version "13" and the plain-text error reply
// with the status's standard reason phrase.
httpResponse refuseUpgrade(boost::beast::http::status status);

}  // namespace lirvano
