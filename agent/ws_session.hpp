// One phone's WebSocket session: the upgrade, registration with the hub, the writer that
// drains the phone's queue and pings, the reader that answers pings, switches audio and
// hands input to the connection's inputSession, and the teardown in its fixed order.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http_reply.hpp"
#include "server.hpp"

namespace lirvano {

// Runs the session on a connection whose upgrade request `req` has passed the PIN and
// handshake checks (handleWS) and has no bytes behind it. Returns when the session is
// over and the connection closed. All its tasks run on the socket's executor, the network
// thread, which the hub's registry belongs to too.
boost::asio::awaitable<void> runSession(boost::asio::ip::tcp::socket socket, const httpRequest& req,
                                        const Server& server, std::string clientAddr);

}  // namespace lirvano
