// The agent's HTTP front: the routes (page files, PIN check, pairing page, WebSocket) served
// over HTTP/1.1 on the agent's TCP listener.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "auth.hpp"
#include "connection_limits.hpp"
#include "error.hpp"
#include "hub.hpp"
#include "injector.hpp"

namespace lirvano {

// The clocks of one phone's WebSocket session. Tests shorten them.
struct sessionTimings {
    std::chrono::milliseconds pingEvery{15000};        // writer's keep-alive ping; first one after one period
    std::chrono::milliseconds writeTimeout{5000};      // each message or ping must be written by then
    std::chrono::milliseconds readTimeout{45000};      // silence (no message, no pong) that drops the phone
    std::chrono::milliseconds errorReportEvery{3000};  // at most one input error report per period
    std::chrono::milliseconds controlReplyTimeout{1000};  // pong and close replies of the WebSocket layer
};

// Filled once before serving starts and only read afterwards, so connections share it
// without a lock.
struct Server {
    Hub* hub = nullptr;
    Auth* auth = nullptr;
    std::vector<std::string> bases;  // phone base URLs ("http://a.b.c.d:port"); may be empty
    std::string hostName;            // the PC's host name, which the Host rule accepts
    Injector* input = nullptr;       // the injector thread, which takes the phones' input
    sessionTimings timings;
    connectionDeadlines deadlines;   // of plain HTTP; tests shorten them
};

// Serves the routes on the listening acceptor until accepting fails (e.g. the acceptor was
// closed, which is how the agent stops serving) and gives the error that ended it.
//
// It runs the acceptor's io_context itself, on the calling thread alone: the network
// thread, which owns every socket, timer and session, and the hub's registry of phones
// (hub.hpp). Nothing on it waits: input goes to the injector thread, log lines to the log
// thread. When accepting has failed it stops that io_context and returns; connections
// still open are left as they are (they end with the process, or are destroyed with the
// io_context). The io_context must not be run by anyone else meanwhile.
Error serveHttp(boost::asio::ip::tcp::acceptor& listener, const Server& server);

}  // namespace lirvano
