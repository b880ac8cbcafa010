// The router and the small route handlers. Everything here decides an answer from the
// request alone; the serving loop (server.cpp) writes it, or hands an accepted upgrade to
// the WebSocket session (ws_session.cpp).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "http/auth.hpp"
#include "http/client_address.hpp"
#include "http/http_reply.hpp"

namespace lirvano {

// What the routes answer from. Filled once before serving starts and only read
// afterwards, so connections share it without a lock.
struct routeContext {
    Auth* auth = nullptr;            // the PIN and its lockout
    std::vector<std::string> bases;  // phone base URLs ("http://a.b.c.d:port"); may be empty
    std::string hostName;            // the PC's host name, which the Host rule accepts
    // The connected phones' addresses, for the pairing page; called on the network thread.
    std::function<std::vector<std::string>()> phones;
};

struct routeDecision {
    bool upgrade = false;  // true: switch the connection to the WebSocket session
    httpResponse response; // the answer otherwise
    std::unique_ptr<Auth::liveSession> live;  // with an upgrade: held for the session's life
};

// First of all, a request naming another host than this PC gives 403 (host_check.hpp).
// Then exact paths /ws, /pair and /api/check, every other path to the page files; a target
// that is not a URL gives 400, a path not in clean form a 307 to the clean path.
routeDecision route(const routeContext& server, const httpRequest& req, const clientPeer& client);

// /api/check: 403 for a request another site's page may have made (same_origin.hpp),
// counting nothing. Then, by what the request shows:
// - X-Lirvano-Token: 204 with a new phone key in X-Lirvano-Key for an unspent pairing
//   token (which is spent), 401 otherwise;
// - a non-empty X-Lirvano-Key: 204 for a key this agent gave, 401 otherwise;
// - the query's pin: 429 with Retry-After (seconds) while the address is locked out or
//   the budget paused, 204 with a new phone key in X-Lirvano-Key for the right PIN, 401
//   otherwise.
// Tokens and keys are never counted. Empty bodies (but the 403's), Cache-Control
// "no-store". `host` is the request's host.
httpResponse handleCheck(const routeContext& server, const httpRequest& req, std::string_view rawQuery,
                         std::string_view host, const clientPeer& client);

// /pair: the pairing page, only for a browser on this PC (a loopback client address).
httpResponse handlePair(const routeContext& server, const boost::asio::ip::address& clientAddr);

// /api/pair-state: what the open pairing page polls to stay true (the PIN, the connected
// phones), only for a browser on this PC; Cache-Control "no-store".
httpResponse handlePairState(const routeContext& server, const boost::asio::ip::address& clientAddr);

// /ws before the upgrade: the same-origin rule (403, nothing counted), then the query's
// key (401 "kunci HP tidak berlaku" when this agent never gave it) or its PIN (429 with
// Retry-After and the minutes in its text, 401), then the handshake checks, then the cap
// of live sessions per address (503).
routeDecision handleWS(const routeContext& server, const httpRequest& req, std::string_view rawQuery,
                       std::string_view host, const clientPeer& client);

}  // namespace lirvano
