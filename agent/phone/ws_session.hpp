// One phone's WebSocket session: the upgrade, registration with the hub, the writer that
// drains the phone's queue and pings, the reader that answers pings, switches audio and
// hands input to the connection's inputSession, and the teardown in its fixed order.
#pragma once

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "capture/demand.hpp"
#include "http/http_reply.hpp"
#include "hub/hub.hpp"
#include "input/injector.hpp"

namespace lirvano {

class rtcHost;

// The clocks of one phone's WebSocket session. Tests shorten them.
struct sessionTimings {
    std::chrono::milliseconds pingEvery{15000};        // writer's keep-alive ping; first one after one period
    std::chrono::milliseconds writeTimeout{5000};      // each message or ping must be written by then
    std::chrono::milliseconds readTimeout{45000};      // silence (no message, no pong) that drops the phone
    std::chrono::milliseconds errorReportEvery{3000};  // at most one input error report per period
    std::chrono::milliseconds controlReplyTimeout{1000};  // pong and close replies of the WebSocket layer
};

// What every phone's session works with. Filled once before serving starts and only read
// afterwards.
struct sessionContext {
    Hub* hub = nullptr;         // the phones' registry and the audio fan-out
    Injector* input = nullptr;  // the injector thread's queue, which takes the phones' input
    audioDemand* demand = nullptr;  // told which phones want audio, so the capture runs only then
    rtcHost* rtc = nullptr;         // answers the phones' WebRTC offers; none: they are refused
    sessionTimings timings;
};

// Runs the session on a connection whose upgrade request `req` has passed the PIN and
// handshake checks (handleWS) and has no bytes behind it. Returns when the session is
// over and the connection closed. All its tasks run on the socket's executor, the network
// thread, which the hub's registry belongs to too.
boost::asio::awaitable<void> runSession(boost::asio::ip::tcp::socket socket, const httpRequest& req,
                                        const sessionContext& session, std::string clientAddr);

}  // namespace lirvano
