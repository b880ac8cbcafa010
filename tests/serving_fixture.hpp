// A running agent front on a loopback port for the HTTP and WebSocket tests: the real
// hub, PIN holder and serveHttp, a recorder for log lines and injector calls, and a
// bounded way to wait for client operations.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>

#include "http/auth.hpp"
#include "http/http_reply.hpp"
#include "hub/hub.hpp"
#include "input/injector.hpp"
#include "input/input.hpp"
#include "net/listen.hpp"
#include "system/log.hpp"
#include "recording_input.hpp"
#include "net/server.hpp"

namespace lirvano::testing {

using namespace std::chrono_literals;
inline constexpr auto patience = std::chrono::seconds(10);  // a guard against hangs, not a speed goal
inline constexpr const char* rightPin = "123456";

// Log lines and injector calls, in the one order they happened.
class eventRecord {
public:
    void add(std::string event) {
        {
            std::lock_guard lock(mu);
            events.push_back(std::move(event));
        }
        changed.notify_all();
    }
    std::vector<std::string> all() const {
        std::lock_guard lock(mu);
        return events;
    }
    // Waits until an event contains `part`; gives its position, or -1 after `limit`.
    int waitFor(const std::string& part, std::chrono::milliseconds limit = patience) const {
        std::unique_lock lock(mu);
        int found = -1;
        changed.wait_for(lock, limit, [&] {
            for (std::size_t i = 0; i < events.size(); ++i) {
                if (events[i].find(part) != std::string::npos) found = static_cast<int>(i);
            }
            return found >= 0;
        });
        return found;
    }
    int count(const std::string& part) const {
        std::lock_guard lock(mu);
        int n = 0;
        for (const auto& e : events) n += e.find(part) != std::string::npos;
        return n;
    }

private:
    mutable std::mutex mu;
    mutable std::condition_variable changed;
    std::vector<std::string> events;
};

// Runs the client io_context until done() holds or `limit` passes; gives done().
inline bool runUntil(boost::asio::io_context& io, const std::function<bool()>& done,
                     std::chrono::milliseconds limit = patience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    io.restart();
    while (!done() && std::chrono::steady_clock::now() < deadline) io.run_one_until(deadline);
    return done();
}

// Every block reaches the fixture's hub at this time on its clock, so the capture times in
// the hello message are known.
inline const Hub::clock::time_point fixtureArrival{std::chrono::seconds(1000)};

// A pong without its member now (the agent's clock, which a test of its own checks), so the
// rest of it can be compared exactly.
inline std::string withoutAgentTime(const std::string& pong) {
    static const std::regex now(R"(^\{"now":[0-9]+\.[0-9]{3},)");
    return std::regex_replace(pong, now, "{", std::regex_constants::format_first_only);
}

// The agent's front on an ephemeral loopback port. The injector thread ends first (its
// answers go to the server's io_context), then the io_context (and any session it still
// holds) goes, before the hub, the PIN holder and the injector those sessions use.
class servingFixture : public ::testing::Test {
protected:
    void SetUp() override {
        setLogSink([this](std::string_view line) { record.add("log " + std::string(line)); });
        auto made = NewAuth(rightPin);
        ASSERT_TRUE(made.ok());
        auth = std::move(*made);
        server.sessions.hub = &hub;
        server.connections = &connections;
        server.sessions.demand = &demand;
        server.routes.auth = auth.get();
        server.routes.bases = {"http://192.168.1.20:8765"};
        server.routes.hostName = "PC-1";
    }

    void TearDown() override {
        stopServing();
        // Sessions still open go with the io_context, and leave the hub as they go.
        listener.reset();
        serverIoStore.reset();
        setLogSink(nullptr);
    }

    // Call after adjusting `server` (timings, bases) and `input`.
    void startServing() {
        injector.emplace(input);
        server.sessions.input = &*injector;
        auto made = listenTcp(serverIo, 0);
        ASSERT_TRUE(made.ok()) << made.error().message();
        listener.emplace(std::move(*made));
        port = listener->local_endpoint().port();
        serving = std::thread([this] { servingEnded = serveHttp(*listener, server); });
    }

    void stopServing() {
        if (!serving.joinable()) return;
        boost::asio::post(listener->get_executor(), [this] { listener->close(); });
        serving.join();
        injector.reset();  // while the io_context its answers go to still exists
    }

    eventRecord record;
    recordingInput fakeInput{[this](const std::string& call) { record.add("input " + call); }};
    std::optional<boost::asio::io_context> serverIoStore{std::in_place, 1};
    boost::asio::io_context& serverIo = *serverIoStore;  // the network thread's: serveHttp runs it
    audioDemand demand;  // the phones that want audio, as the sessions tell it
    Hub hub{serverIo.get_executor(), "PC-1", true, 0, [] { return fixtureArrival; }};
    std::unique_ptr<Auth> auth;
    openConnections connections;  // the network thread's, as serving keeps it
    Server server;
    Input* input = nullptr;  // the injector the phones' input goes to; nullptr: input off
    std::optional<Injector> injector;  // the injector thread over `input`
    std::optional<boost::asio::ip::tcp::acceptor> listener;
    std::thread serving;
    Error servingEnded;
    unsigned short port = 0;
};

inline boost::asio::ip::tcp::endpoint loopback(unsigned short port, bool v6 = false) {
    return {v6 ? boost::asio::ip::make_address("::1") : boost::asio::ip::make_address("127.0.0.1"), port};
}

// 48 kHz stereo frames whose samples count up, for feeding the hub.
inline std::vector<std::int16_t> frames(std::size_t count) {
    std::vector<std::int16_t> samples(count * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i);
    return samples;
}

// A plain HTTP client on its own io_context; every wait is bounded.
class rawConnection {
public:
    // `source`: the local address to connect from (another of 127/8 for another client
    // address); the system's choice when empty.
    explicit rawConnection(unsigned short port, bool v6 = false, const std::string& source = "") {
        if (!source.empty()) {
            const boost::asio::ip::tcp::endpoint local(boost::asio::ip::make_address(source), 0);
            boost::system::error_code ignored;
            socket.open(local.protocol(), ignored);
            socket.bind(local, ignored);
        }
        bool done = false;
        socket.async_connect(loopback(port, v6), [&](boost::system::error_code ec) {
            connected = !ec;
            done = true;
        });
        finish(done);
    }

    // Whether the bytes went out (false once the peer has closed).
    bool send(const std::string& bytes) {
        bool done = false;
        boost::system::error_code failure;
        boost::asio::async_write(socket, boost::asio::buffer(bytes), [&](boost::system::error_code ec, std::size_t) {
            failure = ec;
            done = true;
        });
        return finish(done) && !failure;
    }

    // The next response; nullopt when the connection ends first.
    std::optional<httpResponse> response(bool toHead = false) {
        boost::beast::http::response_parser<replyBody> parser;
        parser.skip(toHead);
        bool done = false;
        boost::system::error_code failure;
        boost::beast::http::async_read(socket, buffer, parser, [&](boost::system::error_code ec, std::size_t) {
            failure = ec;
            done = true;
        });
        if (!finish(done) || failure) return std::nullopt;
        return parser.release();
    }

    // Everything until the peer closes (or the patience runs out).
    std::string rest() {
        std::string got(static_cast<const char*>(buffer.cdata().data()), buffer.size());
        buffer.clear();
        bool done = false;
        std::string more;
        boost::asio::async_read(socket, boost::asio::dynamic_buffer(more),
                                [&](boost::system::error_code, std::size_t) { done = true; });
        closedByPeer = finish(done);
        return got + more;
    }

    // The bytes up to and including `delimiter`, and whatever came with them.
    std::string upTo(const std::string& delimiter) {
        std::string got;
        bool done = false;
        boost::asio::async_read_until(socket, boost::asio::dynamic_buffer(got), delimiter,
                                      [&](boost::system::error_code, std::size_t) { done = true; });
        finish(done);
        return got;
    }

    // Runs until the operation's handler has run; one still pending after the patience is
    // cancelled and run to its end, so that it never outlives the locals it writes into.
    bool finish(const bool& done) {
        if (runUntil(io, [&] { return done; })) return true;
        boost::system::error_code ignored;
        socket.cancel(ignored);
        runUntil(io, [&] { return done; });
        return false;
    }

    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket{io};
    boost::beast::flat_buffer buffer;
    bool connected = false;
    bool closedByPeer = false;
};

}  // namespace lirvano::testing
