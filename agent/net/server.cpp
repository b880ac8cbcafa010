#include "net/server.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "http/client_address.hpp"
#include "net/connection_limits.hpp"
#include "http/routes.hpp"
#include "http/transfer_coding.hpp"
#include "phone/ws_session.hpp"

namespace lirvano {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;
constexpr auto noThrow = net::as_tuple(net::use_awaitable);

// After the last answer on a closing connection: how long unread input is drained, so
// that closing does not reset the connection before the peer has read the answer.
constexpr auto lingerTime = std::chrono::milliseconds(500);

std::string httpDate(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    static const char* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto secs = floor<seconds>(when);
    const auto day = floor<days>(secs);
    const year_month_day date{day};
    const hh_mm_ss time{secs - day};
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                  weekdays[weekday{day}.c_encoding()], static_cast<unsigned>(date.day()),
                  months[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

// The Date text changes once a second, so each network thread keeps the last one it made
// (thread_local: owned by that thread).
std::string_view currentHttpDate() {
    using namespace std::chrono;
    thread_local sys_seconds madeFor = sys_seconds::min();
    thread_local std::string text;
    const auto now = system_clock::now();
    if (floor<seconds>(now) != madeFor) {
        madeFor = floor<seconds>(now);
        text = httpDate(now);
    }
    return text;
}

bool bodyAllowed(unsigned status) { return status >= 200 && status != 204 && status != 304; }

// Framing headers the routes leave to the server: Content-Length (unless the route has
// set it, as the page files do for HEAD and ranges), Connection, Date.
void finishResponse(httpResponse& res, const httpRequest& req, bool keepAlive) {
    res.version(11);
    if (!bodyAllowed(res.result_int())) {
        res.body().clear();
        res.erase(http::field::content_length);
    } else if (res.find(http::field::content_length) == res.end()) {
        res.content_length(res.body().size());
    }
    res.keep_alive(keepAlive);
    if (keepAlive && req.version() < 11) res.set(http::field::connection, "keep-alive");
    res.set(http::field::date, currentHttpDate());
}

// Go-style plain answers to requests that could not be read; the connection closes after.
std::string_view unreadableRequestAnswer(const error_code& ec) {
    if (ec == http::error::header_limit) {
        return "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
               "Connection: close\r\n\r\n431 Request Header Fields Too Large";
    }
    if (ec == http::error::body_limit) {
        return "HTTP/1.1 413 Request Entity Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
               "Connection: close\r\n\r\n413 Request Entity Too Large";
    }
    return "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "Connection: close\r\n\r\n400 Bad Request";
}

// Whether a read failure is the request's fault (answered) rather than the connection's
// end (closed silently).
bool isBadRequest(const error_code& ec) {
    return ec.category() == http::make_error_code(http::error::bad_target).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// What a well-read request still lacks to be served: an HTTP/1.1 request names exactly one
// Host.
bool lacksHost(const httpRequest& req) {
    const auto count = req.count(http::field::host);
    return count > 1 || (count == 0 && req.version() >= 11);
}

// The linger time is a connectionDeadline rather than a bare timer: when the peer's last
// read ends in the same turn as the time runs out, the timer's handler is already queued
// and runs after this returns and the socket is gone; the deadline's handler then finds
// nothing to close.
net::awaitable<void> lingeringClose(tcp::socket& socket) {
    error_code ec;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    connectionDeadline limit(socket);
    limit.arm(lingerTime);
    char scratch[4096];
    for (int reads = 0; reads < 256; ++reads) {
        auto [readError, n] = co_await socket.async_read_some(net::buffer(scratch), noThrow);
        if (readError) break;
    }
    limit.disarm();
    socket.close(ec);
}

net::awaitable<void> writeRaw(tcp::socket& socket, std::string_view bytes) {
    co_await net::async_write(socket, net::buffer(bytes.data(), bytes.size()), noThrow);
}

bool expectsContinue(const http::request_parser<http::string_body>& parser) {
    const auto& header = parser.get();
    const auto expect = header.find(http::field::expect);
    return header.version() >= 11 && expect != header.end() && beast::iequals(expect->value(), "100-continue");
}

// Waits, within `within` (the first-byte or the idle deadline), for the first bytes of the
// next request.
net::awaitable<error_code> awaitRequest(tcp::socket& socket, beast::flat_buffer& buffer, connectionDeadline& deadline,
                                        std::chrono::milliseconds within) {
    deadline.arm(within);
    auto [idleError, n] = co_await socket.async_read_some(buffer.prepare(readBufferLimit), noThrow);
    if (!idleError) buffer.commit(n);
    co_return idleError;
}

// Reads the rest of one request, whose first bytes are in the buffer, within the limits
// (connection_limits.hpp); a client that waits for "100 Continue" before sending its body
// is told to go on, as the body is always read (and ignored). The header deadline runs
// from the request's first byte.
net::awaitable<error_code> readRequest(tcp::socket& socket, beast::flat_buffer& buffer,
                                       http::request_parser<http::string_body>& parser,
                                       connectionDeadline& deadline, const connectionDeadlines& deadlines) {
    deadline.arm(deadlines.header);
    chunkExtrasCounter extras;
    limitRequest(parser, extras);
    auto [headerError, headerSize] = co_await http::async_read_header(socket, buffer, parser, noThrow);
    if (headerError) co_return headerError;
    if (transferCodingUnframed(parser.get())) co_return http::error::bad_transfer_encoding;
    const auto headerFields = static_cast<std::size_t>(std::distance(parser.get().begin(), parser.get().end()));
    if (!parser.is_done() && expectsContinue(parser)) {
        co_await writeRaw(socket, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    auto [bodyError, bodySize] = co_await http::async_read(socket, buffer, parser, noThrow);
    if (!bodyError && extras.extras + trailerBytes(parser, headerFields) > chunkExtrasLimit) {
        co_return http::error::bad_chunk_extension;
    }
    co_return bodyError;
}

// The plain answer to a request that cannot be served, then the close.
net::awaitable<void> refuseAndClose(tcp::socket& socket, const error_code& why) {
    co_await writeRaw(socket, unreadableRequestAnswer(why));
    co_await lingeringClose(socket);
}

// Writes the router's answer within the write deadline (HEAD: its header alone) and gives
// whether the connection goes on to its next request; one that does not is closed here.
net::awaitable<bool> writeAnswer(tcp::socket& socket, const httpRequest& req, httpResponse& res,
                                 connectionDeadline& deadline, const connectionDeadlines& deadlines) {
    const bool keepAlive = req.keep_alive() && res.keep_alive();
    finishResponse(res, req, keepAlive);
    http::response_serializer<replyBody> serializer(res);
    deadline.arm(deadlines.write);
    auto [writeError, written] = req.method() == http::verb::head
                                     ? co_await http::async_write_header(socket, serializer, noThrow)
                                     : co_await http::async_write(socket, serializer, noThrow);
    if (writeError) co_return false;
    if (keepAlive) co_return true;
    deadline.disarm();
    co_await lingeringClose(socket);
    co_return false;
}

// One connection: requests are read and answered in turn (keep-alive and pipelining) until
// the peer closes, a request asks to close, or the connection turns into a WebSocket.
//
// Until it passes the PIN the connection holds a place among the pending connections, and
// every wait has a deadline; a WebSocket session keeps its own deadlines.
net::awaitable<void> serveConnection(tcp::socket socket, const Server& server, pendingConnections& pending) {
    error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) co_return;  // already gone
    const clientPeer client = clientOf(peer);
    const auto place = pending.admit(socket, client.address);
    if (!place) co_return;  // no room, or its address opens too many: the socket closes here
    connectionDeadline deadline(socket);

    beast::flat_buffer buffer(readBufferLimit);
    for (bool first = true;; first = false) {
        if (buffer.size() == 0) {
            // A connection that ends or stays silent while idle is closed without an answer.
            const auto within = first ? server.deadlines.firstByte : server.deadlines.idle;
            if (co_await awaitRequest(socket, buffer, deadline, within)) co_return;
        }
        place->reading();
        http::request_parser<http::string_body> parser;
        error_code readError = co_await readRequest(socket, buffer, parser, deadline, server.deadlines);
        if (readError) {
            if (!deadline.expired() && isBadRequest(readError)) co_await refuseAndClose(socket, readError);
            co_return;
        }
        httpRequest req = parser.release();
        if (lacksHost(req)) {
            co_await refuseAndClose(socket, http::error::bad_field);
            co_return;
        }

        place->answering();
        routeDecision decision = route(server.routes, req, client);
        if (decision.upgrade) {
            if (buffer.size() != 0) co_return;  // the client did not wait for the answer
            deadline.disarm();
            place->release();
            const auto live = std::move(decision.live);  // counted until the session ends
            co_await runSession(std::move(socket), req, server.sessions, client.text);
            co_return;
        }

        if (!co_await writeAnswer(socket, req, decision.response, deadline, server.deadlines)) co_return;
        place->answered();
    }
}

// Accept failures that say nothing about the listener itself: the next accept may work.
bool isPassingAcceptError(const error_code& ec) {
    namespace err = net::error;
    return ec == err::connection_aborted || ec == err::connection_reset || ec == err::no_buffer_space ||
           ec == err::no_memory || ec == err::no_descriptors || ec == err::interrupted ||
           ec == err::try_again || ec == err::would_block || ec == err::network_down ||
           ec == err::network_unreachable || ec == err::host_unreachable ||
           ec == std::errc::too_many_files_open_in_system || ec == std::errc::protocol_error;
}

net::awaitable<Error> acceptLoop(tcp::acceptor& listener, net::io_context& io, const Server& server,
                                 pendingConnections& pending) {
    std::chrono::milliseconds backoff{0};
    for (;;) {
        error_code ec;
        try {
            tcp::socket socket(io);
            std::tie(ec) = co_await listener.async_accept(socket, noThrow);
            if (!ec) {
                const auto handle = socket.native_handle();
                if (server.connections) server.connections->opened(handle);
                net::co_spawn(io, serveConnection(std::move(socket), server, pending),
                              [connections = server.connections, handle](std::exception_ptr) {
                                  if (connections) connections->closed(handle);
                              });
            }
        } catch (const std::bad_alloc&) {
            ec = net::error::no_memory;  // this connection is lost with its memory
        }
        if (ec && isPassingAcceptError(ec)) {
            // Out of descriptors or memory: wait a little before trying again, as the failure
            // would otherwise repeat at once.
            backoff = std::clamp(backoff * 2, std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
            bool paused = false;
            try {
                net::steady_timer pause(io, backoff);
                co_await pause.async_wait(noThrow);
                paused = true;
            } catch (const std::bad_alloc&) {
            }
            // Not even the wait found memory: the thread waits itself, as every handler would
            // fail now anyway, and serving goes on.
            if (!paused) std::this_thread::sleep_for(backoff);
            continue;
        }
        if (ec) co_return Error("accept: " + ec.message(), ec.value());
        backoff = std::chrono::milliseconds(0);
    }
}

}  // namespace

Error serveHttp(tcp::acceptor& listener, const Server& server) {
    auto& io = static_cast<net::io_context&>(net::query(listener.get_executor(), net::execution::context));
    Error result;
    const auto pending = std::make_shared<pendingConnections>();
    net::co_spawn(io, acceptLoop(listener, io, server, *pending), [&](std::exception_ptr failure, Error ended) {
        result = failure ? Error("accept: serving stopped unexpectedly") : ended;
        io.stop();
    });
    runSurvivingAllocationFailures(io);
    return result;
}

}  // namespace lirvano
