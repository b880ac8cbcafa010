// The agent's HTTP front: the routes (page files, PIN check, pairing page, WebSocket) served
// over HTTP/1.1 on the agent's TCP listener.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "net/connection_limits.hpp"
#include "net/listen.hpp"
#include "text/error.hpp"
#include "http/routes.hpp"
#include "phone/ws_session.hpp"

namespace lirvano {

// What serving needs, in two parts: the routes' and the sessions'. Filled once before
// serving starts and only read afterwards.
struct Server {
    routeContext routes;
    sessionContext sessions;
    connectionDeadlines deadlines;  // of plain HTTP; tests shorten them
    openConnections* connections = nullptr;  // told of each accepted connection until it ends
};

// Serves the routes on the listening acceptor until accepting fails (e.g. the acceptor was
// closed, which is how the agent stops serving) and gives the error that ended it.
//
// It runs the acceptor's io_context itself, on the calling thread alone: the network
// thread, which owns every socket, timer and session, and the registry of phones
// (phone_registry.hpp). Nothing on it waits: input goes to the injector thread, log lines
// to the log thread. When accepting has failed it stops that io_context and returns; connections
// still open are left as they are (they end with the process, or are destroyed with the
// io_context). The io_context must not be run by anyone else meanwhile.
Error serveHttp(boost::asio::ip::tcp::acceptor& listener, const Server& server);

}  // namespace lirvano
