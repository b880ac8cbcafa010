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
#include "phone/send_now.hpp"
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
constexpr std::size_t writeBufferSize = 8192;

// Told about every write on the connection's socket, whoever makes it.
class writeWatch {
public:
    virtual void writeBegins() = 0;
    virtual void writeEnds() = 0;

protected:
    ~writeWatch() = default;
};

// The TCP socket under the WebSocket stream. It reports every write to the connection's
// deadlines, so that the layer's own control replies (pong, close) are bounded as well as
// the writer's messages, which Beast gives no hook for. During the upgrade it swallows the
// layer's handshake answer: ours is written instead (Beast always adds a Server header).
//
// The writer puts its frames on the socket itself (wsConnection::writeNext), beside the
// layer's replies, so the two take turns: a layer write that starts while one of the
// writer's frames is only partly out waits until it is out, and the writer starts nothing
// while a layer frame is partly out (the layer writes a frame with one async_write, which
// asks again for the rest until all of it is written).
class watchedSocket {
public:
    using executor_type = tcp::socket::executor_type;

    explicit watchedSocket(tcp::socket socket) : sock(std::move(socket)) {}

    executor_type get_executor() noexcept { return sock.get_executor(); }
    tcp::socket& socket() noexcept { return sock; }

    void watchWrites(writeWatch* w) { watch = w; }
    void swallowWrites(bool on) { swallowing = on; }

    // Whether a frame of the layer is on its way out (begun, not all written).
    bool layerWriting() const { return layerOwes; }
    // The writer's frame is partly out; until ownFrameDone() the layer's writes wait.
    void ownFrameBegins() { ownFrameOut = true; }
    void ownFrameDone() {
        ownFrameOut = false;
        if (parked) std::exchange(parked, nullptr)->resume();
    }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return sock.async_read_some(buffers, std::forward<Token>(token));
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return net::async_compose<Token, void(error_code, std::size_t)>(writeOp<ConstBuffers>{this, buffers},
                                                                          token, sock);
    }

private:
    // A layer write waiting for the writer's frame to be out.
    struct parkedWrite {
        virtual ~parkedWrite() = default;
        virtual void resume() = 0;
    };
    template <class Self>
    struct parkedOp final : parkedWrite {
        explicit parkedOp(Self self) : self(std::move(self)) {}
        void resume() override { net::post(std::move(self)); }
        Self self;
    };

    template <class ConstBuffers>
    struct writeOp {
        watchedSocket* s;
        ConstBuffers buffers;
        enum { starting, writing, swallowed } state = starting;

        template <class Self>
        void operator()(Self& self, error_code ec = {}, std::size_t written = 0) {
            switch (state) {
                case starting:
                    if (s->swallowing) {
                        state = swallowed;
                        net::post(std::move(self));
                        return;
                    }
                    if (s->ownFrameOut) {
                        s->parked = std::make_unique<parkedOp<Self>>(std::move(self));
                        return;
                    }
                    state = writing;
                    s->layerOwes = true;
                    if (s->watch) s->watch->writeBegins();
                    s->sock.async_write_some(buffers, std::move(self));
                    return;
                case swallowed:
                    self.complete(error_code(), net::buffer_size(buffers));
                    return;
                case writing:
                    s->layerOwes = !ec && written < net::buffer_size(buffers);
                    if (s->watch) s->watch->writeEnds();
                    self.complete(ec, written);
                    return;
            }
        }
    };

    tcp::socket sock;
    writeWatch* watch = nullptr;
    bool swallowing = false;
    bool layerOwes = false;    // a layer frame is partly written: the rest comes next
    bool ownFrameOut = false;  // the writer's frame is partly written
    std::unique_ptr<parkedWrite> parked;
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
    // Around each message and ping of the writer; other writes are the layer's replies.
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

// The header of a whole, unmasked frame from the agent, as the layer makes it: the
// shortest length form. Gives its size.
std::size_t frameHeader(std::array<unsigned char, 10>& out, unsigned char opcode, std::size_t length) {
    out[0] = static_cast<unsigned char>(0x80 | opcode);  // FIN
    if (length <= 125) {
        out[1] = static_cast<unsigned char>(length);
        return 2;
    }
    if (length <= 0xFFFF) {
        out[1] = 126;
        out[2] = static_cast<unsigned char>(length >> 8);
        out[3] = static_cast<unsigned char>(length & 0xFF);
        return 4;
    }
    out[1] = 127;
    const auto wide = static_cast<std::uint64_t>(length);
    for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<unsigned char>(wide >> (56 - 8 * i));
    return 10;
}

constexpr unsigned char textOpcode = 0x1, binaryOpcode = 0x2, pingOpcode = 0x9;

// One phone's connection, shared by the session's tasks and its writer, all of which run
// on the network thread: nothing here needs a lock. The hub refers to `phone` from
// registration until Remove.
//
// The writer is the only one that writes messages and pings: told of each message queued,
// it writes the queue out, straight from the call that queued it when it is idle. Each
// frame goes to the socket at once as far as the socket takes it, which is all of it
// unless the phone lags; so a packet usually costs each phone one send and nothing else.
// Only a frame the socket does not take whole is finished by an asynchronous write, which
// the next one waits for, and which its deadline bounds. A failed write closes the
// socket, which ends the reader and so the session.
struct wsConnection final : queueWatch, writeWatch, std::enable_shared_from_this<wsConnection> {
    wsConnection(tcp::socket socket, const sessionContext& context, std::string addr)
        : ws(std::move(socket)),
          phone(std::move(addr)),
          context(context),
          limits(ws.get_executor(), context.timings),
          ticker(ws.get_executor()),
          inputWake(ws.get_executor(), clock::time_point::max()),
          audioWanted(context.demand) {}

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

    // The layer's own writes (its replies): bounded by the deadlines; once one is out, a
    // writer that waited for it goes on.
    void writeBegins() override { limits.writeBegins(); }
    void writeEnds() override {
        limits.writeEnds();
        if (waitingForLayer && !ws.next_layer().layerWriting()) {
            waitingForLayer = false;
            net::post(ws.get_executor(), [self = shared_from_this()] { self->messageQueued(); });
        }
    }

    // A due ping goes first, then the oldest message. Once the layer is closing (it got the
    // phone's close), it writes the last frame itself.
    void writeNext() {
        watchedSocket& layer = ws.next_layer();
        while (!writing && !done) {
            if (layer.layerWriting()) {
                waitingForLayer = true;
                return;
            }
            if (!ws.is_open()) return;
            std::shared_ptr<const std::string> payload;
            unsigned char opcode = pingOpcode;
            if (pingDue) {
                pingDue = false;
            } else if (!phone.out.empty()) {
                outMsg message = std::move(phone.out.front());
                phone.out.pop_front();
                payload = std::move(message.data);
                opcode = message.text ? textOpcode : binaryOpcode;
            } else {
                return;
            }
            const std::string_view body = payload ? std::string_view(*payload) : std::string_view();
            const std::size_t headerSize = frameHeader(header, opcode, body.size());
            std::array<net::const_buffer, 2> frame{net::buffer(header.data(), headerSize),
                                                   net::buffer(body.data(), body.size())};
            if (sendNow(layer.socket(), frame)) {
                closeSocket();
                return;
            }
            if (net::buffer_size(frame) > 0) finishFrame(frame, std::move(payload));
        }
    }

    // The rest of a frame the socket did not take whole; nothing else is written meanwhile.
    void finishFrame(const std::array<net::const_buffer, 2>& rest, std::shared_ptr<const std::string> payload) {
        writing = true;
        ws.next_layer().ownFrameBegins();
        limits.messageBegins();
        limits.writeBegins();
        net::async_write(ws.next_layer().socket(), rest,
                         [self = shared_from_this(), payload = std::move(payload)](error_code ec, std::size_t) {
                             self->limits.writeEnds();
                             self->ws.next_layer().ownFrameDone();
                             self->written(ec);
                         });
    }

    void written(error_code ec) {
        limits.messageEnds();
        writing = false;
        if (ec) {
            closeSocket();
            return;
        }
        if (!done) writeNext();
    }

    websocket::stream<watchedSocket, false> ws;
    client phone;
    const sessionContext& context;
    deadlines limits;
    net::steady_timer ticker;
    std::array<unsigned char, 10> header{};  // of the frame being written
    bool pingDue = false;
    bool writing = false;  // a frame of the writer is being finished asynchronously
    bool waitingForLayer = false;  // the writer waits for a layer frame to be out
    bool done = false;
    bool registered = false;

    // The phone's line to the injector thread, and its work there not yet answered. The
    // reader waits on inputWake (cancelled by each answer) when the backlog is full and for
    // the release at the end.
    Injector::lineRef input;
    int inputBacklog = 0;
    net::steady_timer inputWake;
    demandShare audioWanted;  // counts this phone while it wants audio
    std::optional<clock::time_point> lastErrorReport;
};

using connectionPtr = std::shared_ptr<wsConnection>;

// The upgrade request in the plain form the layer expects: the request's own checks are
// done (and are more lenient in places, e.g. a token in a second Connection line), so the
// layer can never refuse it.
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

// Switches the connection: the layer accepts (its answer swallowed), then the exact
// four-line answer goes out. No handshake time-out.
net::awaitable<bool> upgrade(wsConnection& c, const httpRequest& req) {
    auto& ws = c.ws;
    ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(),
                                                  false});
    std::string acceptKey;
    ws.set_option(websocket::stream_base::decorator([&acceptKey](websocket::response_type& res) {
        acceptKey = std::string(res[http::field::sec_websocket_accept]);
    }));
    ws.read_message_max(readLimit);
    ws.write_buffer_bytes(writeBufferSize);
    ws.auto_fragment(false);

    ws.next_layer().swallowWrites(true);
    auto [acceptError] = co_await ws.async_accept(layerRequest(req), noThrow);
    ws.next_layer().swallowWrites(false);
    ws.set_option(websocket::stream_base::decorator([](websocket::response_type&) {}));
    if (acceptError || acceptKey.empty()) co_return false;

    const std::string answer =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " + acceptKey + "\r\n\r\n";
    auto [writeError, written] = co_await net::async_write(ws.next_layer().socket(), net::buffer(answer), noThrow);
    co_return !writeError;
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
        c->audioWanted.set(msg->On);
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
    // The writer's sends must never wait: a frame the socket cannot take is finished
    // asynchronously.
    error_code nonBlockingError;
    c->ws.next_layer().socket().non_blocking(true, nonBlockingError);
    if (nonBlockingError) co_return;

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
    c->audioWanted.set(false);
    const std::size_t left = context.hub->Remove(c->phone);
    logLine("HP terputus: " + c->phone.addr + " (sisa " + std::to_string(left) + ")");
}

}  // namespace lirvano
