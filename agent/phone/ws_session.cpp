#include "phone/ws_session.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "input/injector.hpp"
#include "protocol/inbound.hpp"
#include "protocol/outbound.hpp"
#include "system/log.hpp"
#include "capture/stream_clock.hpp"
#include "capture/ticker.hpp"
#include "phone/rtc_host.hpp"
#include "phone/send_now.hpp"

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

// Told when the stream has handed over a whole frame of its own (a pong, a close, a ping).
class replyWatch {
public:
    virtual void replyWaiting() = 0;

protected:
    ~replyWatch() = default;
};

// How many bytes of the stream's own frames may wait for the writer. Only a phone that
// keeps pinging without reading comes near it (and its pongs' deadline would end it soon).
constexpr std::size_t replyLimit = 64 * 1024;

// The size of the whole WebSocket frames at the start of `bytes` (RFC 6455, section 5.2).
std::size_t wholeFrames(std::string_view bytes) {
    std::size_t at = 0;
    while (bytes.size() - at >= 2) {
        const auto second = static_cast<unsigned char>(bytes[at + 1]);
        const unsigned shortLength = second & 0x7F;
        const std::size_t lengthSize = shortLength == 126 ? 2 : shortLength == 127 ? 8 : 0;
        const std::size_t headerSize = 2 + lengthSize + ((second & 0x80) != 0 ? 4 : 0);
        if (bytes.size() - at < headerSize) break;
        std::uint64_t length = shortLength;
        if (lengthSize > 0) {
            length = 0;
            for (std::size_t i = 0; i < lengthSize; ++i) length = length << 8 | static_cast<unsigned char>(bytes[at + 2 + i]);
        }
        if (bytes.size() - at - headerSize < length) break;
        at += headerSize + static_cast<std::size_t>(length);
    }
    return at;
}

// The TCP socket under the WebSocket stream. Only the session's writer writes to it: the
// stream reads through it, and what the stream writes of its own (pongs, close frames, its
// idle pings) is taken here, as it is written, into a buffer that the writer puts on the
// socket between its own frames, whole frames at a time. So the stream never waits for a
// write, and nothing depends on how it cuts its frames into writes. Its teardown after a
// close waits until its last frames are out.
//
// During the upgrade the stream's handshake answer is replaced by ours (Beast always adds
// a Server header): the first write of the stream then puts our answer on the socket
// instead, and every write reports the stream's bytes as written.
class streamSocket {
public:
    using executor_type = tcp::socket::executor_type;

    explicit streamSocket(tcp::socket socket) : sock(std::move(socket)) {}

    executor_type get_executor() noexcept { return sock.get_executor(); }
    tcp::socket& socket() noexcept { return sock; }

    void watchReplies(replyWatch* w) { watch = w; }
    void beginUpgrade() { upgrading = true; }
    // The answer that goes out in place of the stream's; set before the stream writes it.
    void answerInstead(std::string answer) { replacement = std::move(answer); }
    void endUpgrade() {
        upgrading = false;
        replacement.clear();
    }

    bool repliesWaiting() const { return wholeReplies > 0; }
    // The stream's whole frames not yet written, oldest first; the writer takes them all.
    std::string takeReplies() {
        std::string whole = replies.substr(0, wholeReplies);
        replies.erase(0, wholeReplies);
        wholeReplies = 0;
        return whole;
    }

    // The writer has nothing on its way out and no reply waits: a teardown that waited for
    // the stream's last frames goes on.
    void writerIdle() {
        if (teardown && !repliesWaiting()) std::exchange(teardown, nullptr)->start(sock);
    }

    // Ends the socket's pending operations at once, and a teardown waiting for the writer.
    // Closing alone does that on Linux and Windows, but wine keeps a stalled overlapped send
    // (and the read beside it) pending until the peer goes away; cancelling them first ends
    // them everywhere.
    void close() {
        error_code ignored;
        sock.cancel(ignored);
        sock.close(ignored);
        if (teardown) std::exchange(teardown, nullptr)->start(sock);
    }

    template <class Handler>
    void teardownAfterReplies(beast::role_type role, Handler&& handler) {
        using op = parkedTeardown<std::decay_t<Handler>>;
        teardown = std::make_unique<op>(role, std::forward<Handler>(handler));
        if (!writerBusy) writerIdle();
    }
    void writerWrites(bool busy) { writerBusy = busy; }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return sock.async_read_some(buffers, std::forward<Token>(token));
    }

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
                const std::size_t size = net::buffer_size(parts);
                if (replies.size() + size > replyLimit) {
                    net::post(beast::bind_front_handler(std::move(handler), net::error::no_buffer_space, std::size_t{0}));
                    return;
                }
                keepReply(parts, size);
                net::post(beast::bind_front_handler(std::move(handler), error_code(), size));
                if (repliesWaiting() && watch) watch->replyWaiting();
            },
            token, buffers);
    }

private:
    template <class ConstBuffers>
    void keepReply(const ConstBuffers& parts, std::size_t size) {
        const std::size_t before = replies.size();
        replies.resize(before + size);
        net::buffer_copy(net::buffer(replies.data() + before, size), parts);
        wholeReplies += wholeFrames(std::string_view(replies).substr(wholeReplies));
    }

    // One write of the stream during the upgrade: the first carries our answer, any later
    // piece of the stream's own is dropped.
    template <class ConstBuffers>
    struct answerOp {
        streamSocket* s;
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

    // The stream's teardown after a close, until the writer has put its frames out.
    struct waitingTeardown {
        virtual ~waitingTeardown() = default;
        virtual void start(tcp::socket& socket) = 0;
    };
    template <class Handler>
    struct parkedTeardown final : waitingTeardown {
        parkedTeardown(beast::role_type role, Handler handler) : role(role), handler(std::move(handler)) {}
        void start(tcp::socket& socket) override { websocket::async_teardown(role, socket, std::move(handler)); }
        beast::role_type role;
        Handler handler;
    };

    tcp::socket sock;
    replyWatch* watch = nullptr;
    std::string replies;           // the stream's frames not yet taken by the writer
    std::size_t wholeReplies = 0;  // the bytes of `replies` that are whole frames
    bool writerBusy = false;       // the writer has a frame partly out
    std::unique_ptr<waitingTeardown> teardown;
    bool upgrading = false;
    bool answered = false;  // the replacement went out
    std::string replacement;
};

// What Beast needs to close and tear down a stream of ours (asynchronously: the session
// never closes synchronously).
void beast_close_socket(streamSocket& s) { s.close(); }

template <class Handler>
void async_teardown(beast::role_type role, streamSocket& s, Handler&& handler) {
    s.teardownAfterReplies(role, std::forward<Handler>(handler));
}

// When the connection's pending operations must have finished. A deadline is a time
// point moved freely by its owner; the watchdog's timer only wakes at the earliest one
// that could have passed, so renewing a deadline costs no timer operation.
class deadlines {
public:
    deadlines(net::any_io_executor executor, const sessionTimings& timings) : timer(executor), timings(timings) {}

    void renewRead() { read = clock::now() + timings.readTimeout; }
    // A message or ping of the writer has the write deadline, the stream's own frames that
    // of its replies.
    void writeBegins(bool message) {
        write = clock::now() + (message ? timings.writeTimeout : timings.controlReplyTimeout);
        if (write < timer.expiry()) timer.cancel();  // the watchdog sleeps past it: wake it
    }
    void writeEnds() { write = clock::time_point::max(); }

    clock::time_point earliest() const { return std::min(read, write); }

    net::steady_timer timer;  // the watchdog's

private:
    const sessionTimings& timings;
    clock::time_point read = clock::time_point::max();
    clock::time_point write = clock::time_point::max();
};

// How many of a phone's input messages may wait for the injector before the reader stops
// reading: a phone that sends faster than the PC takes input is held back by TCP, as it
// would be if the reader injected itself.
constexpr int inputBacklogLimit = 64;

// The header of a whole, unmasked frame from the agent: the shortest length form. Gives
// its size.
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
// The writer is the only one that writes to the socket: the stream's own frames, its pings
// and the queued messages. Told of each, it writes them out, straight from the call that
// queued them when it is idle. Each frame goes to the socket at once as far as the socket
// takes it, which is all of it unless the phone lags; so a packet usually costs each phone
// one send and nothing else. Only a frame the socket does not take whole is finished by
// an asynchronous write, which the next one waits for, and which its deadline bounds. A
// failed write closes the socket, which ends the reader and so the session.
struct wsConnection final : queueWatch, replyWatch, std::enable_shared_from_this<wsConnection> {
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
        if (context.rtc) context.rtc->drop(phone);
        if (registered) context.hub->Remove(phone);
    }

    void closeSocket() { ws.next_layer().close(); }

    // The done signal: the writer, the ticker and the watchdog end; queued messages are
    // dropped.
    void raiseDone() {
        done = true;
        ticker.cancel();
        limits.timer.cancel();
        phone.dropQueued();
    }

    void messageQueued() override {
        if (!writing && !done) writeNext();
    }
    void replyWaiting() override { messageQueued(); }

    // The oldest message the hub queued for this phone, if any.
    // The stream's own frames go first, then a due ping, then the oldest message. Once the
    // stream is closing (it got the phone's close or failed), only its own frames go.
    void writeNext() {
        streamSocket& layer = ws.next_layer();
        while (!writing && !done) {
            if (layer.repliesWaiting()) {
                replyBytes = layer.takeReplies();
                std::array<net::const_buffer, 2> frames{net::buffer(replyBytes), net::const_buffer()};
                if (!send(frames, nullptr)) return;
                continue;
            }
            if (!ws.is_open()) break;
            std::shared_ptr<const std::string> payload;
            unsigned char opcode = pingOpcode;
            if (pingDue) {
                pingDue = false;
            } else if (std::optional<outMsg> message = phone.takeNext()) {
                payload = std::move(message->data);
                opcode = message->text ? textOpcode : binaryOpcode;
            } else {
                break;
            }
            const std::string_view body = payload ? std::string_view(*payload) : std::string_view();
            const std::size_t headerSize = frameHeader(header, opcode, body.size());
            std::array<net::const_buffer, 2> frame{net::buffer(header.data(), headerSize),
                                                   net::buffer(body.data(), body.size())};
            if (!send(frame, std::move(payload), true)) return;
        }
        if (!writing && !done) layer.writerIdle();
    }

    // Writes what the socket takes now; the rest is finished asynchronously. False when the
    // socket failed (and is closed now).
    bool send(std::array<net::const_buffer, 2>& parts, std::shared_ptr<const std::string> payload,
              bool message = false) {
        if (sendNow(ws.next_layer().socket(), parts)) {
            closeSocket();
            return false;
        }
        if (net::buffer_size(parts) > 0) finishFrame(parts, std::move(payload), message);
        return true;
    }

    // The rest of a frame (or of the stream's frames) the socket did not take whole;
    // nothing else is written meanwhile.
    void finishFrame(const std::array<net::const_buffer, 2>& rest, std::shared_ptr<const std::string> payload,
                     bool message) {
        writing = true;
        ws.next_layer().writerWrites(true);
        limits.writeBegins(message);
        net::async_write(ws.next_layer().socket(), rest,
                         [self = shared_from_this(), payload = std::move(payload)](error_code ec, std::size_t) {
                             self->written(ec);
                         });
    }

    void written(error_code ec) {
        limits.writeEnds();
        writing = false;
        ws.next_layer().writerWrites(false);
        if (ec) {
            closeSocket();
            return;
        }
        writeNext();
    }

    websocket::stream<streamSocket, false> ws;
    client phone;
    const sessionContext& context;
    deadlines limits;
    net::steady_timer ticker;
    std::array<unsigned char, 10> header{};  // of the writer's frame being written
    std::string replyBytes;                  // the stream's frames being written
    bool pingDue = false;
    bool writing = false;  // a frame is being finished asynchronously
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
    streamSocket& socket = ws.next_layer();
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
    c.phone.offer(textMessage(protocol::error(err.message())));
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

// The candidate the answer names is the address the phone reached the agent at, which is
// on the phone's own network.
void answerOffer(wsConnection& c, const std::string& sdp) {
    if (c.context.rtc == nullptr) {
        c.phone.offer(textMessage(protocol::rtcError("WebRTC tidak tersedia di agent ini")));
        return;
    }
    error_code ec;
    const tcp::endpoint local = c.ws.next_layer().socket().local_endpoint(ec);
    Result<std::string> answer = ec ? Result<std::string>(Error("alamat sambungan tidak terbaca"))
                                    : c.context.rtc->answer(c.phone, sdp, local.address());
    if (!answer) {
        logLine("WebRTC dari " + c.phone.addr + " ditolak: " + answer.error().message());
        c.phone.offer(textMessage(protocol::rtcError(answer.error().message())));
        return;
    }
    c.phone.offer(textMessage(protocol::rtcAnswer(*answer)));
}

// What each kind of the phone's messages does; readable messages of other types and
// unreadable ones do nothing.
struct messageHandler {
    const connectionPtr& c;

    void operator()(protocol::ping asked) const {
        // Answered in its turn: after the phone's input read before it. The agent's clock is
        // read when the answer goes, so a wait here is part of the round trip the phone sees.
        if (c->inputBacklog == 0) {
            c->phone.offer(textMessage(protocol::pong(asked, agentNowMs())));
        } else {
            c->context.input->after(onAnswer(c, [asked = std::move(asked)](wsConnection& conn) {
                conn.phone.offer(textMessage(protocol::pong(asked, agentNowMs())));
            }));
        }
    }
    void operator()(protocol::syncNeed sync) const {  // the phone plays in step; 0: no more
        c->phone.syncNeedMs = static_cast<int>(std::clamp<std::int64_t>(sync.needMs, 0, maxSyncDelayMs));
    }
    void operator()(protocol::audioSwitch audio) const {
        c->phone.audio = audio.on;
        c->phone.audioOverRtc = audio.on && audio.rtc && c->context.rtc != nullptr;
        c->audioWanted.set(audio.on);
    }
    void operator()(const protocol::rtcOffer& offer) const { answerOffer(*c, offer.sdp); }
    // The phone gave its track up: from now on its audio, if it wants any, goes over the
    // WebSocket.
    void operator()(protocol::rtcStop) const {
        if (c->context.rtc) c->context.rtc->drop(c->phone);
        c->phone.audioOverRtc = false;
    }
    void operator()(protocol::input input) const {
        c->context.input->handle(c->input, std::move(input), onAnswer(c, [](wsConnection& conn, Error err) {
            if (err) reportInputError(conn, err);
        }));
    }
    void operator()(protocol::ignored) const {}
};

void handleText(const connectionPtr& c, std::string_view text) {
    if (std::optional<protocol::inbound> msg = protocol::decode(text)) std::visit(messageHandler{c}, std::move(*msg));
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
    c->ws.next_layer().watchReplies(c.get());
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
    if (context.rtc) context.rtc->drop(c->phone);
    const std::size_t left = context.hub->Remove(c->phone);
    logLine("HP terputus: " + c->phone.addr + " (sisa " + std::to_string(left) + ")");
}

}  // namespace lirvano
