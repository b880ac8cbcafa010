// The router and the small route handlers. Everything here decides an answer from the
// request alone; the serving loop (server.cpp) writes it, or hands an accepted upgrade to
// the WebSocket session (ws_session.cpp).
#pragma once

#include <functional>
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
    bool pageFile = false; // the answer is the page files' (static_files.hpp)
};

// First of all, a request naming another host than this PC gives 403 (host_check.hpp).
// Then exact paths /ws, /pair and /api/check, every other path to the page files; a target
// that is not a URL gives 400, a path not in clean form a 307 to the clean path.
routeDecision route(const routeContext& server, const httpRequest& req, const clientPeer& client);

// /api/check: 429 when the address is locked out, 204 for the right PIN, 401 otherwise;
// empty bodies, Cache-Control "no-store".
httpResponse handleCheck(const routeContext& server, std::string_view rawQuery, std::string_view clientAddr);

// /pair: the pairing page, only for a browser on this PC (a loopback client address).
httpResponse handlePair(const routeContext& server, const boost::asio::ip::address& clientAddr);

// /api/pair-state: what the open pairing page polls to stay true (the PIN, the connected
// phones), only for a browser on this PC; Cache-Control "no-store".
httpResponse handlePairState(const routeContext& server, const boost::asio::ip::address& clientAddr);

// /ws before the upgrade: the Origin rule (403, no PIN counted), the PIN check (429,
// 401), then the handshake checks.
routeDecision handleWS(const routeContext& server, const httpRequest& req, std::string_view rawQuery,
                       std::string_view host, std::string_view clientAddr);

}  // namespace lirvano
