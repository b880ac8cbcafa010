// The agent's defences over the wire: the Host rule, the request limits, the connection
// limits and the PIN's global budget, each through the real server on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/strand.hpp>
#include <boost/beast/http/field.hpp>

#include "net/connection_limits.hpp"
#include "serving_fixture.hpp"

namespace lirvano {
namespace {

using namespace lirvano::testing;
namespace http = boost::beast::http;

std::string request(const std::string& target, const std::string& host, const std::string& extra = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
}

std::string upgradeHeaders(const std::string& origin = "") {
    std::string headers =
        "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    if (!origin.empty()) headers += "Origin: " + origin + "\r\n";
    return headers;
}

class SecurityTest : public servingFixture {
protected:
    std::optional<httpResponse> ask(const std::string& text, const std::string& source = "") {
        rawConnection c(port, false, source);
        c.send(text);
        return c.response();
    }
    int status(const std::string& text, const std::string& source = "") {
        const auto res = ask(text, source);
        return res ? static_cast<int>(res->result_int()) : -1;
    }
};

TEST_F(SecurityTest, ARebindingHostIsRefusedOnEveryRouteAndCountsNoPin) {
    startServing();
    const std::string evil = "evil.example:" + std::to_string(port);
    const std::string targets[] = {"/pair", "/api/check?pin=123456", "/ws?pin=123456", "/", "/app.js",
                                   "/a/../pair"};
    for (const auto& target : targets) {
        const std::string extra = target.starts_with("/ws") ? upgradeHeaders("http://" + evil) : "";
        const auto res = ask(request(target, evil, extra));
        ASSERT_TRUE(res) << target;
        EXPECT_EQ(res->result_int(), 403u) << target;
        EXPECT_EQ(res->body(), "nama host tidak dikenal\n") << target;
        EXPECT_EQ(res->body().find(rightPin), std::string::npos) << target;
    }
    // An absolute-form target names the host as well.
    EXPECT_EQ(status("GET http://" + evil + "/pair HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), 403);
    // Twenty wrong PINs under a foreign name were never compared: no lockout follows.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(status(request("/api/check?pin=000000", evil)), 403);
    EXPECT_EQ(status(request("/api/check?pin=123456", "127.0.0.1")), 204);
    EXPECT_EQ(record.count("log "), 0) << "a refused host is not worth a log line";
}

TEST_F(SecurityTest, TheNamesAPhoneOrThePcsBrowserUsesAreServed) {
    startServing();
    const std::string p = ":" + std::to_string(port);
    for (const std::string& host : {"127.0.0.1" + p, "[::1]" + p, "192.168.1.20" + p, "localhost" + p,
                                   "pc-1" + p, "PC-1.local" + p, "pc-1.lan." + p, "pc-1.home.arpa" + p}) {
        EXPECT_EQ(status(request("/pair", host)), 200) << host;
        EXPECT_EQ(status(request("/api/check?pin=123456", host)), 204) << host;
    }
    // The phone's own WebSocket: Origin and Host name the agent alike.
    rawConnection phone(port);
    phone.send(request("/ws?pin=123456", "192.168.1.20" + p, upgradeHeaders("http://192.168.1.20" + p)));
    EXPECT_EQ(phone.upTo("\r\n\r\n").rfind("HTTP/1.1 101 ", 0), 0u);
    // HTTP/1.0 without a Host names no host; HTTP/1.1 without one stays malformed.
    EXPECT_EQ(status("GET /api/check?pin=123456 HTTP/1.0\r\n\r\n"), 204);
    EXPECT_EQ(status("GET /api/check?pin=123456 HTTP/1.1\r\n\r\n"), 400);
}

TEST_F(SecurityTest, ACrossOriginWebSocketIsRefusedBeforeItsPinCounts) {
    startServing();
    const std::string host = "127.0.0.1:" + std::to_string(port);
    for (int i = 0; i < 20; ++i) {
        const auto res = ask(request("/ws?pin=000000", host, upgradeHeaders("http://evil.example")));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->result_int(), 403u);
        EXPECT_EQ(res->body(), "Forbidden\n");
    }
    EXPECT_EQ(status(request("/api/check?pin=123456", host)), 204);
}

TEST_F(SecurityTest, ASearchFromManyAddressesIsStoppedWhileAPairedPhoneKeepsWorking) {
    startServing();
    const std::string host = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(status(request("/api/check?pin=123456", host), "127.0.0.1"), 204);  // the phone pairs
    // Six wrong PINs from each of several addresses: no address is locked, the budget is spent.
    int wrong = 0;
    for (int a = 2; wrong < globalBudget; ++a) {
        for (int i = 0; i < 6 && wrong < globalBudget; ++i, ++wrong) {
            const std::string pin = "00000" + std::to_string(i);
            ASSERT_EQ(status(request("/api/check?pin=" + pin, host), "127.0.0." + std::to_string(a)), 401);
        }
    }
    for (const char* other : {"127.0.0.200", "127.0.0.201"}) {
        EXPECT_EQ(status(request("/api/check?pin=123456", host), other), 429) << other;
        const auto ws = ask(request("/ws?pin=123456", host, upgradeHeaders()), other);
        ASSERT_TRUE(ws);
        EXPECT_EQ(ws->result_int(), 429u);
        EXPECT_EQ(ws->body(), "terlalu banyak percobaan PIN, tunggu 1 menit\n");
    }
    EXPECT_EQ(status(request("/api/check?pin=123456", host), "127.0.0.1"), 204);
    rawConnection phone(port, false, "127.0.0.1");
    phone.send(request("/ws?pin=123456", host, upgradeHeaders("http://" + host)));
    EXPECT_EQ(phone.upTo("\r\n\r\n").rfind("HTTP/1.1 101 ", 0), 0u);
    EXPECT_GE(record.waitFor("PIN dari HP baru ditolak 1 menit"), 0);
}

// ---- request limits ------------------------------------------------------------------

std::string post(const std::string& headers, const std::string& body) {
    return "POST /api/check?pin=123456 HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n" + body;
}

std::string chunked(const std::string& chunks) { return post("Transfer-Encoding: chunked\r\n", chunks); }

TEST_F(SecurityTest, BodiesChunkExtensionsAndTrailersAreLimited) {
    startServing();
    const std::string ext1k = ";x=" + std::string(1021, 'e');
    const std::string ext5k = ";x=" + std::string(5000, 'e');
    const struct {
        std::string request;
        std::string answer;  // the status line's start; "" for a close without an answer
    } cases[] = {
        {post("Content-Length: 16384\r\n", std::string(16384, 'b')), "HTTP/1.1 204 "},
        {post("Content-Length: 16385\r\n", std::string(16385, 'b')), "HTTP/1.1 413 "},
        {post("Content-Length: 99999999999\r\n", ""), "HTTP/1.1 413 "},
        {chunked("4000\r\n" + std::string(0x4000, 'b') + "\r\n0\r\n\r\n"), "HTTP/1.1 204 "},
        {chunked("4000\r\n" + std::string(0x4000, 'b') + "\r\n1\r\nb\r\n0\r\n\r\n"), "HTTP/1.1 413 "},
        {chunked("1" + ext1k + "\r\nb\r\n1" + ext1k + "\r\nb\r\n0\r\n\r\n"), "HTTP/1.1 204 "},
        {chunked("1" + ext1k + "\r\nb\r\n1" + ext1k + "\r\nb\r\n1" + ext1k + "\r\nb\r\n1" + ext1k +
                 "\r\nb\r\n1" + ext1k + "\r\nb\r\n0\r\n\r\n"),
         "HTTP/1.1 400 "},  // five extensions of 1 KiB
        {chunked("1" + ext5k + "\r\nb\r\n0\r\n\r\n"), "HTTP/1.1 400 "},
        {chunked("1;x=" + std::string(200000, 'e')), "HTTP/1.1 400 "},  // no end in sight
        {chunked(std::string(30000, '0') + "1\r\nb\r\n0\r\n\r\n"), "HTTP/1.1 400 "},  // size digits
        {chunked("1\r\nb\r\n0\r\nX-T: " + std::string(3000, 't') + "\r\n\r\n"), "HTTP/1.1 204 "},
        {chunked("1\r\nb\r\n0\r\nX-T: " + std::string(3000, 't') + "\r\nX-U: " + std::string(3000, 'u') +
                 "\r\n\r\n"),
         "HTTP/1.1 400 "},  // trailers of 6 KiB
        {chunked("1" + ext1k + ext1k + "\r\nb\r\n0\r\nX-T: " + std::string(2500, 't') + "\r\n\r\n"),
         "HTTP/1.1 400 "},  // extensions and trailers together
    };
    for (const auto& c : cases) {
        rawConnection client(port);
        client.send(c.request + "GET /api/check?pin=123456 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        const std::string got = client.rest();
        EXPECT_TRUE(client.closedByPeer) << c.request.substr(0, 80);
        EXPECT_EQ(got.substr(0, c.answer.size()), c.answer) << c.request.substr(0, 80) << "\n" << got.substr(0, 200);
        if (c.answer != "HTTP/1.1 204 ") {
            EXPECT_EQ(got.find("204 No Content"), std::string::npos) << "the connection ends after a refusal";
        }
    }
}

// ---- deadlines --------------------------------------------------------------------------

TEST_F(SecurityTest, AnUnfinishedHeaderAndAnIdleConnectionAreClosed) {
    server.deadlines.header = 300ms;
    server.deadlines.idle = 600ms;
    startServing();
    // A slow client that keeps sending a byte now and then is still cut off.
    rawConnection slow(port);
    const std::string text = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(100, 'x');
    std::size_t sent = 0;
    while (sent < text.size() && slow.send(text.substr(sent, 1))) {
        ++sent;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_LT(sent, text.size()) << "five seconds of bytes, and still not closed";
    EXPECT_EQ(slow.rest(), "");

    rawConnection quiet(port);  // never says anything
    EXPECT_EQ(quiet.rest(), "");
    EXPECT_TRUE(quiet.closedByPeer);

    rawConnection keptAlive(port);  // one request, then silence
    keptAlive.send("GET /api/check?pin=123456 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const auto res = keptAlive.response();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), 204u);
    EXPECT_EQ(keptAlive.rest(), "");
    EXPECT_TRUE(keptAlive.closedByPeer);
}

// Each request moves the deadline on: a connection that keeps asking stays open far past
// the first deadline.
TEST_F(SecurityTest, EveryRequestMovesTheDeadlineOn) {
    server.deadlines.header = 300ms;
    server.deadlines.idle = 300ms;
    server.deadlines.write = 300ms;
    startServing();
    rawConnection client(port);
    for (int i = 0; i < 8; ++i) {  // 8 × 150 ms: four times the deadline
        std::this_thread::sleep_for(150ms);
        ASSERT_TRUE(client.send("GET /api/check?pin=123456 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) << i;
        const auto res = client.response();
        ASSERT_TRUE(res) << "closed before request " << i;
        EXPECT_EQ(res->result_int(), 204u);
    }
    EXPECT_EQ(client.rest(), "");
    EXPECT_TRUE(client.closedByPeer);
}

TEST_F(SecurityTest, APairedWebSocketKeepsItsOwnDeadlines) {
    server.deadlines.header = 200ms;
    server.deadlines.idle = 200ms;
    startServing();
    const std::string host = "127.0.0.1:" + std::to_string(port);
    rawConnection phone(port);
    phone.send(request("/ws?pin=123456", host, upgradeHeaders()));
    ASSERT_EQ(phone.upTo("\r\n\r\n").rfind("HTTP/1.1 101 ", 0), 0u);
    std::this_thread::sleep_for(700ms);
    // A masked text frame {"type":"ping","t":1}: the pong says the session is alive.
    const std::string payload = R"({"type":"ping","t":1})";
    std::string frame = {static_cast<char>(0x81), static_cast<char>(0x80 | payload.size()), 0, 0, 0, 0};
    frame += payload;
    phone.send(frame);
    EXPECT_NE(phone.upTo("pong").find("pong"), std::string::npos);
}

// ---- the connections before the PIN -----------------------------------------------------

// Connections from made-up addresses, admitted on a clock of the test's own that moves on
// by `step` with every new one (slow enough for the per-address rate unless a test says).
class PendingConnectionsTest : public ::testing::Test {
protected:
    boost::asio::ip::tcp::socket& open(const std::string& address) {
        now += step;
        sockets.push_back(std::make_unique<boost::asio::ip::tcp::socket>(boost::asio::make_strand(io)));
        sockets.back()->open(boost::asio::ip::tcp::v6());
        tickets.push_back(pending->admit(*sockets.back(), boost::asio::ip::make_address(address)));
        // The server closes a connection it was refused room for.
        if (!tickets.back()) sockets.back()->close();
        return *sockets.back();
    }
    std::size_t stillOpen() {
        io.restart();
        io.poll();
        std::size_t n = 0;
        for (const auto& s : sockets) n += s->is_open();
        return n;
    }
    boost::asio::io_context io;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    std::chrono::milliseconds step{100};
    std::shared_ptr<pendingConnections> pending = std::make_shared<pendingConnections>([this] { return now; });
    std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> sockets;
    std::vector<std::unique_ptr<pendingConnections::ticket>> tickets;
};

TEST_F(PendingConnectionsTest, OneAddressHoldsAtMost32AndLosesItsOldestFirst) {
    auto& first = open("192.168.1.9");
    for (int i = 1; i < 40; ++i) open("192.168.1.9");
    EXPECT_EQ(pending->count(), pendingCapPerAddress);
    EXPECT_EQ(stillOpen(), pendingCapPerAddress);
    EXPECT_FALSE(first.is_open());
    EXPECT_TRUE(sockets.back()->is_open());
    // An IPv6 client is one client over its whole /64.
    for (int i = 0; i < 40; ++i) open("2001:db8:1:2::" + std::to_string(i + 1));
    EXPECT_EQ(pending->count(), 2 * pendingCapPerAddress);
    // Loopback (this PC, the load tests' phones) is not held to it.
    for (int i = 0; i < 100; ++i) open("::ffff:127.0.0.1");
    EXPECT_EQ(pending->count(), 2 * pendingCapPerAddress + 100);
}

TEST_F(PendingConnectionsTest, AFullTableLosesTheOldestOfTheBiggestHolderNeverAPassedOne) {
    auto& phone = open("192.168.1.50");
    auto& streaming = open("192.168.1.51");
    tickets.back()->release();  // passed the PIN: it no longer counts
    for (int i = 0; i < 2000; ++i) open("10.0." + std::to_string(i % 100) + ".1");
    EXPECT_EQ(pending->count(), pendingCap);
    EXPECT_EQ(stillOpen(), pendingCap + 1);
    EXPECT_TRUE(phone.is_open());
    EXPECT_TRUE(streaming.is_open());
    tickets.clear();
    EXPECT_EQ(pending->count(), 0u);
}

TEST_F(PendingConnectionsTest, AmongManyWhoHoldOneEachTheOldestGoesFirst) {
    for (int i = 0; i < 300; ++i) open("10.1." + std::to_string(i / 200) + "." + std::to_string(i % 200));
    auto& phone = open("10.0.0.9");  // first in address order, last in age
    EXPECT_EQ(stillOpen(), pendingCap);
    EXPECT_TRUE(phone.is_open());
    EXPECT_FALSE(sockets.front()->is_open());
}

TEST_F(SecurityTest, ANewPhoneGetsInWhileThousandsOfIdleSocketsAreOpen) {
    raiseFileLimit();
    startServing();
    const std::string host = "127.0.0.1:" + std::to_string(port);
    rawConnection streaming(port);  // a phone that paired before the attack
    streaming.send(request("/ws?pin=123456", host, upgradeHeaders()));
    ASSERT_EQ(streaming.upTo("\r\n\r\n").rfind("HTTP/1.1 101 ", 0), 0u);

    boost::asio::io_context attackerIo;
    std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> idle;
    int connected = 0;
    for (int i = 0; i < 2000; ++i) {
        idle.push_back(std::make_unique<boost::asio::ip::tcp::socket>(attackerIo));
        boost::system::error_code ec;
        idle.back()->open(boost::asio::ip::tcp::v4(), ec);
        idle.back()->bind({boost::asio::ip::make_address("127.0.0." + std::to_string(2 + i % 8)), 0}, ec);
        idle.back()->connect(loopback(port), ec);
        connected += !ec;
    }
    ASSERT_EQ(connected, 2000);

    const auto start = std::chrono::steady_clock::now();
    rawConnection phone(port);
    phone.send(request("/ws?pin=123456", host, upgradeHeaders()));
    EXPECT_EQ(phone.upTo("\r\n\r\n").rfind("HTTP/1.1 101 ", 0), 0u);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    std::cout << "a new phone's upgrade with 2000 idle sockets open: " << took.count() << " us\n";

    // Both phones are served: each answers a ping.
    const std::string payload = R"({"type":"ping","t":2})";
    std::string frame = {static_cast<char>(0x81), static_cast<char>(0x80 | payload.size()), 0, 0, 0, 0};
    frame += payload;
    for (rawConnection* c : {&streaming, &phone}) {
        c->send(frame);
        EXPECT_NE(c->upTo("pong").find("pong"), std::string::npos);
    }
}

}  // namespace
}  // namespace lirvano
