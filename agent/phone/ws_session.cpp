#include "phone/ws_session.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "input/injector.hpp"
#include "protocol/inmsg.hpp"
#include "text/json.hpp"
#include "system/log.hpp"
#include "capture/stream_clock.hpp"
#include "capture/ticker.hpp"

namespace lirvano {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using boost::system::error_code;
using clock = std::chrono::steady_clock;
constexpr auto noThrow = net::as_tuple(net::use_awaitable);

constexpr std::size_t readLimit = 16384;

// Told about every write on the connection's socket, whoever makes it.
class writeWatch {
public:
    virtual void writeBegins() = 0;
    virtual void writeEnds() = 0;

protected:
    ~writeWatch() = default;
};

// A write's own completion handler that tells the watch first. In every other respect
// (executor, allocator, cancellation) it is the handler it wraps: see the associator below.
template <class Handler>
struct watchedWrite {
    Handler handler;
    writeWatch* watch;

    void operator()(error_code ec, std::size_t written) {
        if (watch) watch->writeEnds();
        std::move(handler)(ec, written);
    }
};

}  // namespace
}  // namespace lirvano

template <template <typename, typename> class Associator, class Handler, class DefaultCandidate>
struct boost::asio::associator<Associator, lirvano::watchedWrite<Handler>, DefaultCandidate>
    : Associator<Handler, DefaultCandidate> {
    static typename Associator<Handler, DefaultCandidate>::type get(const lirvano::watchedWrite<Handler>& h) noexcept {
        return Associator<Handler, DefaultCandidate>::get(h.handler);
    }
    static auto get(const lirvano::watchedWrite<Handler>& h, const DefaultCandidate& c) noexcept
        -> decltype(Associator<Handler, DefaultCandidate>::get(h.handler, c)) {
        return Associator<Handler, DefaultCandidate>::get(h.handler, c);
    }
};

namespace lirvano {
namespace {

// The TCP socket under the WebSocket stream, which writes everything that goes to the
// phone: the writer's messages and pings, and its own pongs and close frames. Every write
// of the stream is reported to the connection's deadlines, so that the stream's own replies
// are bounded as well as the writer's messages, which Beast gives no hook for.
//
// During the upgrade the stream's handshake answer is replaced by ours (Beast always adds
// a Server header): the first write of the stream then puts our answer on the socket
// instead, and every write reports the stream's bytes as written.
class watchedSocket {
public:
    using executor_type = tcp::socket::executor_type;

    explicit watchedSocket(tcp::socket socket) : sock(std::move(socket)) {}

    executor_type get_executor() noexcept { return sock.get_executor(); }
    tcp::socket& socket() noexcept { return sock; }

    void watchWrites(writeWatch* w) { watch = w; }
    void beginUpgrade() { upgrading = true; }
    // The answer that goes out in place of the stream's; set before the stream writes it.
    void answerInstead(std::string answer) { replacement = std::move(answer); }
    void endUpgrade() {
        upgrading = false;
        replacement.clear();
    }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return sock.async_read_some(buffers, std::forward<Token>(token));
    }

    // A thin wrapper on the socket's own write, for the stream writes one per message and
    // reply: no operation of its own.
    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return net::async_initiate<Token, void(error_code, std::size_t)>(
            [this](auto handler, const ConstBuffers& parts) {
                using handlerType = decltype(handler);
                if (upgrading) {
                    net::async_compose<handlerType, void(error_code, std::size_t)>(answerOp<ConstBuffers>{this, parts},
                                                                                   handler, sock);
                    return;
                }
                if (watch) watch->writeBegins();
                sock.async_write_some(parts, watchedWrite<handlerType>{std::move(handler), watch});
            },
            token, buffers);
    }

private:
    // One write of the stream during the upgrade: the first carries our answer, any later
    // piece of the stream's own is dropped.
    template <class ConstBuffers>
    struct answerOp {
        watchedSocket* s;
        ConstBuffers buffers;
        bool started = false;

        template <class Self>
        void operator()(Self& self, error_code ec = {}, std::size_t = 0) {
            if (!std::exchange(started, true)) {
                if (std::exchange(s->answered, true)) {
                    net::post(std::move(self));
                } else {
                    net::async_write(s->sock, net::buffer(s->replacement), std::move(self));
                }
                return;
            }
            self.complete(ec, ec ? 0 : net::buffer_size(buffers));
        }
    };

    tcp::socket sock;
    writeWatch* watch = nullptr;
    bool upgrading = false;
    bool answered = false;  // the replacement went out
    std::string replacement;
};

// Pending operations must end at once. Closing alone does that on Linux and Windows, but
// wine keeps a stalled overlapped send (and the read beside it) pending until the peer
// goes away; cancelling them first ends them everywhere.
void closeAtOnce(tcp::socket& socket) {
    error_code ignored;
    socket.cancel(ignored);
    socket.close(ignored);
}

// What Beast needs to close and tear down a stream of ours (asynchronously: the session
// never closes synchronously): the socket's own operations.
void beast_close_socket(watchedSocket& s) { closeAtOnce(s.socket()); }

template <class Handler>
void async_teardown(beast::role_type role, watchedSocket& s, Handler&& handler) {
    websocket::async_teardown(role, s.socket(), std::forward<Handler>(handler));
}

// When the connection's pending operations must have finished. A deadline is a time
// point moved freely by its owner; the watchdog's timer only wakes at the earliest one
// that could have passed, so renewing a deadline costs no timer operation.
class deadlines final : public writeWatch {
public:
    deadlines(net::any_io_executor executor, const sessionTimings& timings) : timer(executor), timings(timings) {}

    void renewRead() { read = clock::now() + timings.readTimeout; }
    // Around each message and ping of the writer; other writes are the stream's own replies.
    void messageBegins() { messageDue = clock::now() + timings.writeTimeout; }
    void messageEnds() { messageDue.reset(); }

    void writeBegins() override {
        write = messageDue ? *messageDue : clock::now() + timings.controlReplyTimeout;
        if (write < timer.expiry()) timer.cancel();  // the watchdog sleeps past it: wake it
    }
    void writeEnds() override { write = clock::time_point::max(); }

    clock::time_point earliest() const { return std::min(read, write); }

    net::steady_timer timer;  // the watchdog's

private:
    const sessionTimings& timings;
    clock::time_point read = clock::time_point::max();
    clock::time_point write = clock::time_point::max();
    std::optional<clock::time_point> messageDue;
};

// How many of a phone's input messages may wait for the injector before the reader stops
// reading: a phone that sends faster than the PC takes input is held back by TCP, as it
// would be if the reader injected itself.
constexpr int inputBacklogLimit = 64;

// One phone's connection, shared by the session's tasks and its writer, all of which run
// on the network thread: nothing here needs a lock. The hub refers to `phone` from
// registration until Remove.
//
// The writer is the only one that writes messages and pings, all through the stream, one
// at a time: told of each message queued, it writes the queue out, straight from the call
// that queued it when it is idle. The stream fits its own replies (pong, close) in between
// writes. Each write is bounded by its deadline; a failed write closes the socket, which
// ends the reader and so the session.
struct wsConnection final : queueWatch, writeWatch, std::enable_shared_from_this<wsConnection> {
    wsConnection(tcp::socket socket, const sessionContext& context, std::string addr)
        : ws(std::move(socket)),
          phone(std::move(addr)),
          context(context),
          limits(ws.get_executor(), context.timings),
          ticker(ws.get_executor()),
          inputWake(ws.get_executor(), clock::time_point::max()) {}

    // A session abandoned half-way (its tasks destroyed with the io_context) still leaves
    // the hub.
    ~wsConnection() {
        if (registered) context.hub->Remove(phone);
    }

    void closeSocket() { closeAtOnce(ws.next_layer().socket()); }

    // The done signal: the writer, the ticker and the watchdog end; queued messages are
    // dropped.
    void raiseDone() {
        done = true;
        ticker.cancel();
        limits.timer.cancel();
        phone.writer = nullptr;
        phone.out.clear();
    }

    void messageQueued() override {
        if (!writing && !done) writeNext();
    }

    void writeBegins() override { limits.writeBegins(); }
    void writeEnds() override { limits.writeEnds(); }

    // The oldest message the hub queued for this phone, if any.
    std::optional<outMsg> takeQueued() {
        if (phone.out.empty()) return std::nullopt;
        outMsg message = std::move(phone.out.front());
        phone.out.pop_front();
        return message;
    }

    // A due ping goes first, then the oldest message. Once the stream is closing (it got
    // the phone's close), it writes the last frame itself.
    void writeNext() {
        if (writing || done || !ws.is_open()) return;
        if (pingDue) {
            pingDue = false;
            beginWrite();
            ws.async_ping(websocket::ping_data(), [self = shared_from_this()](error_code ec) { self->written(ec); });
            return;
        }
        std::optional<outMsg> message = takeQueued();
        if (!message) return;
        beginWrite();
        ws.text(message->text);
        const net::const_buffer body = net::buffer(*message->data);
        ws.async_write(body, [self = shared_from_this(), payload = std::move(message->data)](error_code ec, std::size_t) {
            self->written(ec);
        });
    }

    void beginWrite() {
        writing = true;
        limits.messageBegins();
    }

    void written(error_code ec) {
        limits.messageEnds();
        writing = false;
        if (ec) {
            closeSocket();
            return;
        }
        writeNext();
    }

    websocket::stream<watchedSocket, false> ws;
    client phone;
    const sessionContext& context;
    deadlines limits;
    net::steady_timer ticker;
    bool pingDue = false;
    bool writing = false;  // a message or ping of the writer is on its way out
    bool done = false;
    bool registered = false;

    // The phone's line to the injector thread, and its work there not yet answered. The
    // reader waits on inputWake (cancelled by each answer) when the backlog is full and for
    // the release at the end.
    Injector::lineRef input;
    int inputBacklog = 0;
    net::steady_timer inputWake;
    std::optional<clock::time_point> lastErrorReport;
};

using connectionPtr = std::shared_ptr<wsConnection>;

// The upgrade request in the plain form the stream expects: the request's own checks are
// done (and are more lenient in places, e.g. a token in a second Connection line), so the
// stream can never refuse it.
websocket::request_type layerRequest(const httpRequest& req) {
    websocket::request_type plain;
    plain.method(http::verb::get);
    plain.version(11);
    plain.target("/ws");
    plain.set(http::field::host, "agent");
    plain.set(http::field::connection, "upgrade");
    plain.set(http::field::upgrade, "websocket");
    plain.set(http::field::sec_websocket_version, "13");
    plain.set(http::field::sec_websocket_key, req[http::field::sec_websocket_key]);
    return plain;
}

// Switches the connection: the stream accepts, and its answer goes out as the exact
// four-line one. The stream's own deadlines are the ones suggested for a server; the
// session's watchdog keeps the tighter ones.
net::awaitable<bool> upgrade(wsConnection& c, const httpRequest& req) {
    auto& ws = c.ws;
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    watchedSocket& socket = ws.next_layer();
    ws.set_option(websocket::stream_base::decorator([&socket](websocket::response_type& res) {
        if (res.result() != http::status::switching_protocols) return;
        socket.answerInstead("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Accept: " + std::string(res[http::field::sec_websocket_accept]) +
                             "\r\n\r\n");
    }));
    ws.read_message_max(readLimit);
    ws.auto_fragment(false);

    socket.beginUpgrade();
    auto [acceptError] = co_await ws.async_accept(layerRequest(req), noThrow);
    socket.endUpgrade();
    ws.set_option(websocket::stream_base::decorator([](websocket::response_type&) {}));
    co_return !acceptError;
}

outMsg textMessage(std::string text) { return outMsg{true, std::make_shared<const std::string>(std::move(text))}; }

// Closes the socket when the read deadline or the deadline of a pending write passes; the
// failing operation then ends the reader or the writer.
net::awaitable<void> watchdog(connectionPtr c) {
    while (!c->done) {
        const clock::time_point due = c->limits.earliest();
        if (clock::now() >= due) {
            c->closeSocket();
            co_return;
        }
        c->limits.timer.expires_at(due);
        co_await c->limits.timer.async_wait(noThrow);
    }
}

// Raises a ping every pingEvery, the first one a period after the start; the writer sends
// it at once, or after its current message.
net::awaitable<void> ticker(connectionPtr c) {
    const clock::duration period = c->context.timings.pingEvery;
    clock::time_point next = clock::now() + period;
    for (;;) {
        c->ticker.expires_at(next);
        auto [ec] = co_await c->ticker.async_wait(noThrow);
        if (ec || c->done) co_return;
        c->pingDue = true;
        c->messageQueued();
        next = nextTickAfter(next, period, clock::now());  // ticks missed while busy are dropped
    }
}

double agentNowMs() { return steadyMillis(std::chrono::steady_clock::now()); }

void reportInputError(wsConnection& c, const Error& err) {
    const clock::time_point now = clock::now();
    if (c.lastErrorReport && now - *c.lastErrorReport <= c.context.timings.errorReportEvery) return;
    c.phone.offer(textMessage(jsonObject({{"msg", jsonString(err.message())}, {"type", jsonString("error")}})));
    logLine("input dari " + c.phone.addr + ": " + err.message());
    c.lastErrorReport = now;
}

// Runs `then` on the network thread once the injector has done the work it belongs to;
// until then the work counts in the backlog. The connection travels with the answer, so
// it is always let go on the network thread.
template <class Then>
auto onAnswer(const connectionPtr& c, Then then) {
    ++c->inputBacklog;
    return [c, then = std::move(then)](auto... outcome) mutable {
        const net::any_io_executor network = c->ws.get_executor();
        net::post(network, [c = std::move(c), then = std::move(then), outcome...]() mutable {
            --c->inputBacklog;
            c->inputWake.cancel();
            then(*c, outcome...);
        });
    };
}

void handleText(const connectionPtr& c, std::string_view text) {
    std::optional<inMsg> msg = decodeInMsg(text);
    if (!msg) return;
    const msgKind kind = kindOf(msg->Type);
    if (kind == msgKind::ping) {
        // Answered in its turn: after the phone's input read before it. The agent's clock is
        // read when the answer goes, so a wait here is part of the round trip the phone sees.
        if (c->inputBacklog == 0) {
            c->phone.offer(textMessage(pongReply(text, agentNowMs())));
        } else {
            c->context.input->after(c->input, onAnswer(c, [ping = std::string(text)](wsConnection& conn) {
                conn.phone.offer(textMessage(pongReply(ping, agentNowMs())));
            }));
        }
        return;
    }
    if (kind == msgKind::sync) {  // the phone plays in step and needs this delay; 0: no more
        c->phone.syncNeedMs = static_cast<int>(std::clamp<std::int64_t>(msg->Need, 0, maxSyncDelayMs));
        return;
    }
    if (kind == msgKind::audio) {
        c->phone.audio = msg->On;
        return;
    }
    if (!isInputKind(kind)) return;
    c->context.input->handle(c->input, std::move(*msg), onAnswer(c, [](wsConnection& conn, Error err) {
        if (err) reportInputError(conn, err);
    }));
}

net::awaitable<void> waitForInput(wsConnection& c) { co_await c.inputWake.async_wait(noThrow); }

// Reads until the link ends: the phone closing, silence past the read deadline, a failed
// write (socket closed), a protocol error or a message over the read limit.
net::awaitable<void> reader(connectionPtr c) {
    beast::flat_buffer buffer;
    for (;;) {
        while (c->inputBacklog >= inputBacklogLimit) co_await waitForInput(*c);
        auto [ec, size] = co_await c->ws.async_read(buffer, noThrow);
        if (ec) co_return;
        c->limits.renewRead();
        if (c->ws.got_text()) {
            const auto data = buffer.cdata();
            handleText(c, std::string_view(static_cast<const char*>(data.data()), data.size()));
        }
        buffer.consume(buffer.size());
    }
}

// Everything the phone still holds down is released, behind its earlier input, before the
// session goes on with its end.
net::awaitable<void> releaseHeldInput(const connectionPtr& c) {
    bool released = false;
    c->context.input->close(c->input, onAnswer(c, [&released](wsConnection&) { released = true; }));
    while (!released) co_await waitForInput(*c);
}

}  // namespace

net::awaitable<void> runSession(tcp::socket socket, const httpRequest& req, const sessionContext& context,
                                std::string clientAddr) {
    auto c = std::make_shared<wsConnection>(std::move(socket), context, std::move(clientAddr));
    if (!co_await upgrade(*c, req)) co_return;

    c->limits.renewRead();
    c->ws.control_callback([raw = c.get()](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::pong) raw->limits.renewRead();
    });
    c->ws.next_layer().watchWrites(c.get());

    c->input = context.input->open(c->phone.addr);
    c->phone.writer = c.get();
    c->registered = true;
    const std::size_t total = context.hub->Add(c->phone);
    logLine("HP terhubung: " + c->phone.addr + " (total " + std::to_string(total) + ")");

    const net::any_io_executor network = c->ws.get_executor();
    net::co_spawn(network, watchdog(c), net::detached);
    net::co_spawn(network, ticker(c), net::detached);
    co_await reader(c);
    co_await releaseHeldInput(c);

    c->raiseDone();
    c->closeSocket();
    c->registered = false;
    const std::size_t left = context.hub->Remove(c->phone);
    logLine("HP terputus: " + c->phone.addr + " (sisa " + std::to_string(left) + ")");
}

}  // namespace lirvano
