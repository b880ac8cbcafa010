// The agent's defences over the wire: the Host rule, the same-origin rule, pairing tokens
// and phone keys, the request limits, the connection limits and the PIN's global budget,
// each through the real server on loopback (the connection limits also through their own
// seam, with made-up addresses).
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/strand.hpp>
#include <boost/beast/http/field.hpp>

#include "http/routes.hpp"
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

// ---- requests another site's page may have made ---------------------------------------

// What Chromium sends when a page of another site loads the check as a script, fetches it
// or opens the socket, and the cases a page of this agent gives.
struct originCase {
    std::string name;
    std::string headers;  // {host} stands for the agent's host
    int status;           // of a right PIN
};

std::string withHost(std::string text, const std::string& host) {
    for (auto at = text.find("{host}"); at != std::string::npos; at = text.find("{host}")) text.replace(at, 6, host);
    return text;
}

const std::string chromeAgent = "User-Agent: Mozilla/5.0 (Linux; Android 14) Chrome/120.0 Mobile Safari/537.36\r\n";

TEST_F(SecurityTest, ACrossSiteCheckIsRefusedBeforeAnythingCounts) {
    startServing();
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const originCase refused[] = {
        {"script tag", chromeAgent + "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: script\r\n"
                       "Referer: http://evil.example/\r\n", 403},
        {"cors fetch", chromeAgent + "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: cors\r\nOrigin: http://evil.example\r\n", 403},
        {"same site, other port", chromeAgent + "Sec-Fetch-Site: same-site\r\nSec-Fetch-Mode: no-cors\r\n", 403},
        {"plain HTTP, no fetch metadata", chromeAgent + "Referer: http://evil.example/page\r\n", 403},
        {"no referrer", chromeAgent, 403},
        {"origin only", "Origin: http://evil.example\r\n", 403},
        {"opaque origin", chromeAgent + "Origin: null\r\n", 403},
        {"same-origin site header but foreign origin", "Sec-Fetch-Site: same-origin\r\nOrigin: http://evil.example\r\n", 403},
    };
    for (const auto& c : refused) {
        // More wrong PINs than lock an address out or spend the budget, from one address and many.
        for (int i = 0; i < 40; ++i) {
            const std::string from = "127.0.3." + std::to_string(1 + i % 20);
            const auto res = ask(request("/api/check?pin=00000" + std::to_string(i % 10), host, withHost(c.headers, host)), from);
            ASSERT_TRUE(res) << c.name;
            ASSERT_EQ(res->result_int(), 403u) << c.name;
            EXPECT_EQ(res->body(), "permintaan dari situs lain ditolak\n") << c.name;
        }
        const auto right = ask(request("/api/check?pin=123456", host, withHost(c.headers, host)), "127.0.3.1");
        ASSERT_TRUE(right);
        EXPECT_EQ(right->result_int(), 403u) << c.name << ": the answer tells nothing of the PIN";
        EXPECT_EQ(right->count("X-Lirvano-Key"), 0u) << c.name;
    }
    // Nothing was counted: the same addresses pass with the right PIN, no pause was logged.
    const originCase passed[] = {
        {"same-origin fetch", chromeAgent + "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: cors\r\n", 204},
        {"typed address", chromeAgent + "Sec-Fetch-Site: none\r\n", 204},
        {"own origin", chromeAgent + "Origin: http://{host}\r\n", 204},
        {"own page over plain HTTP", chromeAgent + "Referer: http://{host}/\r\n", 204},
        {"page's own header", chromeAgent + "X-Lirvano-Key: \r\n", 204},
        {"no browser", "", 204},
    };
    for (const auto& c : passed) {
        const auto res = ask(request("/api/check?pin=123456", host, withHost(c.headers, host)), "127.0.3.2");
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->result_int(), 204u) << c.name;
        EXPECT_EQ(res->count("X-Lirvano-Key"), 1u) << c.name;
        EXPECT_EQ(status(request("/api/check?pin=000000", host, withHost(c.headers, host)), "127.0.3.9"), 401) << c.name;
    }
    EXPECT_EQ(record.count("terlalu banyak PIN salah"), 0);
}

TEST_F(SecurityTest, ACrossSiteWebSocketIsRefusedBeforeAnythingCounts) {
    startServing();
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string crossSite = chromeAgent + "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: websocket\r\n";
    const std::string key = *auth->Keys().Mint();
    for (const std::string& query : {std::string("pin=000000"), std::string("pin=123456"), "key=" + key}) {
        for (int i = 0; i < 20; ++i) {
            const auto res = ask(request("/ws?" + query, host, crossSite + upgradeHeaders("http://evil.example")),
                                 "127.0.4." + std::to_string(1 + i % 10));
            ASSERT_TRUE(res) << query;
            EXPECT_EQ(res->result_int(), 403u) << query;
            EXPECT_EQ(res->body(), "Forbidden\n") << query;
        }
        // Chromium on plain HTTP sends no fetch metadata, but always the Origin.
        EXPECT_EQ(status(request("/ws?" + query, host, chromeAgent + upgradeHeaders("http://evil.example")), "127.0.4.1"),
                  403);
    }
    rawConnection phone(port, false, "127.0.4.1");
    phone.send(request("/ws?pin=123456", host,
                       chromeAgent + "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: websocket\r\n" +
                           upgradeHeaders("http://" + host)));
    EXPECT_EQ(phone.upTo("\r\n\r\n").rfind("HTTP/1.1 101 ", 0), 0u);
    EXPECT_EQ(record.count("terlalu banyak PIN salah"), 0);
}

TEST_F(SecurityTest, ThePagesAnswersMayNotBeEmbeddedOrFramedElsewhere) {
    startServing();
    for (const std::string target : {"/", "/app.js", "/missing.js", "/api/check?pin=123456", "/pair"}) {
        for (int twice = 0; twice < 2; ++twice) {  // the second from the kept answers
            const auto res = ask(request(target, "127.0.0.1"));
            ASSERT_TRUE(res) << target;
            EXPECT_EQ((*res)["Cross-Origin-Resource-Policy"], "same-origin") << target;
            EXPECT_EQ((*res)["Content-Security-Policy"], "frame-ancestors 'none'") << target;
        }
    }
}

// ---- tokens, keys and pauses -------------------------------------------------------------

class PairingTest : public SecurityTest {
protected:
    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
    std::optional<httpResponse> checkWith(const std::string& header, const std::string& from) {
        return ask(request("/api/check", host(), header + "\r\n"), from);
    }
    // Thirty wrong PINs from addresses that stay below their own lockout: the budget is spent.
    void spendTheBudget() {
        for (int wrong = 0; wrong < globalBudget; ++wrong) {
            const std::string from = "127.0.5." + std::to_string(1 + wrong / 6);
            ASSERT_EQ(status(request("/api/check?pin=00000" + std::to_string(wrong % 6), host()), from), 401);
        }
        ASSERT_EQ(status(request("/api/check?pin=123456", host()), "127.0.6.1"), 429);
    }
    std::string tradeToken(const std::string& token, const std::string& from) {
        const auto res = checkWith("X-Lirvano-Token: " + token, from);
        if (!res || res->result_int() != 204) return "";
        return std::string((*res)["X-Lirvano-Key"]);
    }
};

TEST_F(PairingTest, ATokenBuysOneKeyOnceAndIsNeverCounted) {
    startServing();
    const std::string token = *auth->Tokens().Issue();
    ASSERT_EQ(token.size(), 32u);
    // Wrong tokens: far more than lock an address or spend the budget, all uncounted.
    for (int i = 0; i < 60; ++i) {
        const auto res = checkWith("X-Lirvano-Token: " + std::string(32, "0123456789"[i % 10]), "127.0.7.1");
        ASSERT_TRUE(res);
        ASSERT_EQ(res->result_int(), 401u);
        EXPECT_EQ(res->count("X-Lirvano-Key"), 0u);
    }
    const std::string key = tradeToken(token, "127.0.7.1");
    ASSERT_EQ(key.size(), 32u) << "the token is good after all those tries";
    const auto again = checkWith("X-Lirvano-Token: " + token, "127.0.7.2");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->result_int(), 401u) << "a spent token is worthless";
    EXPECT_EQ(again->count("X-Lirvano-Key"), 0u);
    // The key passes, the token's address was never locked, nothing was logged.
    EXPECT_EQ(checkWith("X-Lirvano-Key: " + key, "127.0.7.3")->result_int(), 204u);
    EXPECT_EQ(status(request("/api/check?pin=123456", host()), "127.0.7.1"), 204);
    EXPECT_EQ(record.count("terlalu banyak PIN salah"), 0);
    // A spent token on the socket's path opens nothing either.
    EXPECT_EQ(status(request("/ws?key=" + token, host(), upgradeHeaders("http://" + host())), "127.0.7.2"), 401);
}

TEST_F(PairingTest, TokensAndKeysPassWhileThePinIsPaused) {
    startServing();
    const std::string paired = *auth->Tokens().Issue();
    const std::string key = tradeToken(paired, "127.0.8.1");
    ASSERT_FALSE(key.empty());
    spendTheBudget();
    // A phone that scanned the QR code during the pause, and one with its key from before,
    // from addresses that never paired.
    const std::string fresh = *auth->Tokens().Issue();
    EXPECT_EQ(tradeToken(fresh, "127.0.8.2").size(), 32u);
    EXPECT_EQ(checkWith("X-Lirvano-Key: " + key, "127.0.8.3")->result_int(), 204u);
    rawConnection phone(port, false, "127.0.8.4");
    phone.send(request("/ws?key=" + key, host(), upgradeHeaders("http://" + host())));
    EXPECT_EQ(phone.upTo("\r\n\r\n").rfind("HTTP/1.1 101 ", 0), 0u);
    // A made-up key is refused, not paused, and spends nothing.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(checkWith("X-Lirvano-Key: " + std::string(32, 'f'), "127.0.8.5")->result_int(), 401u);
    }
    EXPECT_EQ(status(request("/ws?key=ffff", host(), upgradeHeaders()), "127.0.8.5"), 401);
}

TEST_F(PairingTest, APausedPinIsToldHowLongToWait) {
    startServing();
    spendTheBudget();
    const auto check = ask(request("/api/check?pin=123456", host()), "127.0.9.1");
    ASSERT_TRUE(check);
    EXPECT_EQ(check->result_int(), 429u);
    const int wait = std::stoi(std::string((*check)["Retry-After"]));
    EXPECT_GE(wait, 1);
    EXPECT_LE(wait, 60);
    const auto ws = ask(request("/ws?pin=123456", host(), upgradeHeaders()), "127.0.9.1");
    ASSERT_TRUE(ws);
    EXPECT_EQ(ws->result_int(), 429u);
    EXPECT_EQ(ws->body(), "terlalu banyak percobaan PIN, tunggu 1 menit\n");
    EXPECT_GE(std::stoi(std::string((*ws)["Retry-After"])), 1);
    // One address's own lockout says its wait too.
    for (int i = 0; i < lockoutAfter; ++i) status(request("/api/check?pin=1", host()), "127.0.5.1");
    const auto locked = ask(request("/api/check?pin=123456", host()), "127.0.5.1");
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->result_int(), 429u);
    EXPECT_GE(std::stoi(std::string((*locked)["Retry-After"])), 1);
}

TEST_F(PairingTest, ALiveSessionCountsAsPaired) {
    startServing();
    const std::string from = "127.0.10.1";
    rawConnection phone(port, false, from);
    phone.send(request("/ws?pin=123456", host(), upgradeHeaders()));
    ASSERT_EQ(phone.upTo("\r\n\r\n").rfind("HTTP/1.1 101 ", 0), 0u);
    spendTheBudget();
    // Its page checks the PIN again (a second tab, a reload): its address is paired.
    EXPECT_EQ(status(request("/api/check?pin=123456", host()), from), 204);
}

// The cap on sessions past the PIN, through the router with made-up client addresses (the
// test's sockets are all loopback, which is not capped).
TEST(SessionCap, OneAddressHoldsAtMost16LiveSessions) {
    auto made = NewAuth(rightPin);
    ASSERT_TRUE(made.ok());
    routeContext routes;
    routes.auth = made->get();
    routes.hostName = "PC-1";
    httpRequest req(http::verb::get, "/ws?pin=123456", 11);
    req.set(http::field::host, "192.168.1.20:8765");
    req.set(http::field::connection, "Upgrade");
    req.set(http::field::upgrade, "websocket");
    req.set("Sec-WebSocket-Version", "13");
    req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    const auto client = [](const std::string& address) {
        return clientPeer{boost::asio::ip::make_address(address), address};
    };
    std::vector<routeDecision> live;
    for (int i = 0; i < liveCapPerAddress; ++i) {
        live.push_back(route(routes, req, client("2001:db8::" + std::to_string(i + 1))));
        ASSERT_TRUE(live.back().upgrade) << i;
    }
    routeDecision refused = route(routes, req, client("2001:db8::ff"));  // the same /64
    EXPECT_FALSE(refused.upgrade);
    EXPECT_EQ(refused.response.result_int(), 503u);
    EXPECT_EQ(refused.response.body(), "terlalu banyak sesi dari alamat ini\n");
    EXPECT_TRUE(route(routes, req, client("192.168.1.77")).upgrade) << "another address is not held to it";
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(route(routes, req, client("127.0.0.1")).upgrade) << "nor the PC";
    live.pop_back();  // a session ends
    EXPECT_TRUE(route(routes, req, client("2001:db8::ff")).upgrade);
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

// A body framed other than by chunked as the last coding could be read as the next request
// by whoever stands in front; such a request is refused and the connection closed.
TEST_F(SecurityTest, TransferEncodingMustEndInChunked) {
    startServing();
    const struct {
        std::string codings;
        std::string answer;
    } cases[] = {
        {"Transfer-Encoding: chunked\r\n", "HTTP/1.1 204 "},
        {"Transfer-Encoding: Chunked\r\n", "HTTP/1.1 204 "},
        {"Transfer-Encoding: chunked, identity\r\n", "HTTP/1.1 400 "},
        {"Transfer-Encoding: xchunked\r\n", "HTTP/1.1 400 "},
        {"Transfer-Encoding: identity\r\n", "HTTP/1.1 400 "},
        {"Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n", "HTTP/1.1 400 "},
        {"Transfer-Encoding: chunked;q=1\r\n", "HTTP/1.1 400 "},
        {"Transfer-Encoding: \r\n", "HTTP/1.1 400 "},
    };
    const std::string smuggled = "GET /api/check?pin=123456 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (const auto& c : cases) {
        rawConnection client(port);
        client.send(post(c.codings, "0\r\n\r\n") + smuggled + "GET /api/check?pin=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        const std::string got = client.rest();
        EXPECT_EQ(got.substr(0, c.answer.size()), c.answer) << c.codings << got.substr(0, 200);
        if (c.answer == "HTTP/1.1 400 ") {
            EXPECT_EQ(got.find("204 No Content"), std::string::npos) << c.codings << "nothing after it is served";
            EXPECT_TRUE(client.closedByPeer);
        }
    }
}

TEST_F(SecurityTest, PageFilesAnswerOnlyGetAndHead) {
    startServing();
    const struct {
        std::string method;
        std::string target;
        unsigned status;
    } cases[] = {
        {"GET", "/", 200},          {"HEAD", "/app.js", 200},    {"POST", "/", 405},
        {"PUT", "/app.js", 405},    {"DELETE", "/index.html", 405}, {"OPTIONS", "/", 405},
        {"PATCH", "/missing.js", 405}, {"POST", "/api/check?pin=123456", 204},
    };
    for (const auto& c : cases) {
        rawConnection client(port);
        client.send(c.method + " " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
        const auto res = client.response(c.method == "HEAD");
        ASSERT_TRUE(res) << c.method << " " << c.target;
        EXPECT_EQ(res->result_int(), c.status) << c.method << " " << c.target;
        if (c.status == 405) {
            EXPECT_EQ((*res)[http::field::allow], "GET, HEAD") << c.method << " " << c.target;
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

// The attack of the lab: four connections from each of 64 addresses fill the table, and
// every one closed to make room comes back. A phone's browser holds six, loading the page:
// requests in flight, answers just written, and connections it keeps for the next file.
TEST_F(PendingConnectionsTest, APhonesSixConnectionsOutlastFourFromEachOf64Addresses) {
    step = std::chrono::milliseconds(5);
    std::vector<boost::asio::ip::tcp::socket*> phone;
    for (int i = 0; i < 6; ++i) {
        phone.push_back(&open("192.168.1.50"));
        tickets.back()->reading();
        tickets.back()->answering();
        if (i % 2 == 0) tickets.back()->answered();  // the others' answers are still going out
    }
    const auto attacker = [](int n) { return "10.9." + std::to_string(n % 64) + ".1"; };
    for (int i = 0; i < 64 * 4; ++i) open(attacker(i));
    EXPECT_EQ(pending->count(), pendingCap);
    std::size_t refusedOrEvicted = 0;
    for (int i = 0; i < 4000; ++i) {  // 20 s of reconnecting at 200 a second
        open(attacker(i));
        if (i % 3 == 0 && sockets.back()->is_open()) tickets.back()->reading();  // some start a request
    }
    refusedOrEvicted = sockets.size() - stillOpen();
    for (std::size_t i = 0; i < phone.size(); ++i) EXPECT_TRUE(phone[i]->is_open()) << "phone connection " << i;
    EXPECT_LE(pending->count(), pendingCap);
    EXPECT_GT(refusedOrEvicted, 3000u);
    // A seventh connection of the phone gets in too, in the middle of it all.
    auto& seventh = open("192.168.1.50");
    EXPECT_TRUE(tickets.back() != nullptr);
    EXPECT_TRUE(seventh.is_open());
    EXPECT_TRUE(phone.front()->is_open());
}

// The PC's own connections (loopback) are many from one address, yet no crowd: a full table
// makes its room among the network's holders and silent connections, not by closing a
// connection of the PC that has just been opened and has not sent its request yet.
TEST_F(PendingConnectionsTest, ThePcsOwnConnectionsAreNotTheHolderThatMakesRoom) {
    step = std::chrono::milliseconds(5);
    for (int i = 0; i < 20; ++i) {
        open("::ffff:127.0.0.1");
        tickets.back()->reading();
    }
    const auto attacker = [](int n) { return "10.9." + std::to_string(n % 64) + ".1"; };
    for (int i = 0; i < 400; ++i) open(attacker(i));
    auto& fresh = open("::ffff:127.0.0.1");  // connected, its request not sent yet
    for (int i = 0; i < 100; ++i) open(attacker(i));
    EXPECT_TRUE(fresh.is_open());
    EXPECT_EQ(stillOpen(), pendingCap);
    for (std::size_t i = 0; i < 20; ++i) EXPECT_TRUE(sockets[i]->is_open()) << "loopback connection " << i;
}

TEST_F(PendingConnectionsTest, AnAddressOpensAtMost16ASecond) {
    step = std::chrono::milliseconds(1);
    for (int i = 0; i < newConnectionsPerSecond; ++i) {
        open("192.168.1.9");
        EXPECT_TRUE(tickets.back() != nullptr) << i;
    }
    open("192.168.1.9");
    EXPECT_TRUE(tickets.back() == nullptr) << "the 17th within the second";
    open("192.168.1.10");
    EXPECT_TRUE(tickets.back() != nullptr) << "another address is not slowed";
    for (int i = 0; i < 50; ++i) {
        open("::ffff:127.0.0.1");
        EXPECT_TRUE(tickets.back() != nullptr) << "nor this PC";
    }
    now += std::chrono::seconds(1);
    open("192.168.1.9");
    EXPECT_TRUE(tickets.back() != nullptr) << "the next second";
}

// What is answering, or was answered a moment ago, stays; when nothing else may go, the
// newcomer is turned away instead.
TEST_F(PendingConnectionsTest, NothingBusyIsClosedToMakeRoom) {
    for (int i = 0; i < static_cast<int>(pendingCap); ++i) {
        open("10.2." + std::to_string(i / 4) + ".1");
        tickets.back()->reading();
        tickets.back()->answering();
        if (i % 2) tickets.back()->answered();
    }
    for (int i = 0; i < 20; ++i) {
        open("10.3." + std::to_string(i) + ".1");
        EXPECT_TRUE(tickets.back() == nullptr) << i;
    }
    EXPECT_EQ(stillOpen(), pendingCap);
    // Seconds later the answered connections are only idle; still an address of four keeps
    // them. One of an address above the handful is another matter.
    now += recentAnswer;
    open("10.3.0.1");
    EXPECT_TRUE(tickets.back() == nullptr);
    tickets.clear();  // all go
    sockets.clear();
    for (int i = 0; i < 20; ++i) {
        open("10.4.0.1");
        tickets.back()->reading();
        tickets.back()->answering();
        tickets.back()->answered();
    }
    for (int i = 0; i < static_cast<int>(pendingCap) - 20; ++i) {
        open("10.5." + std::to_string(i / 4) + ".1");
        tickets.back()->reading();
        tickets.back()->answering();
    }
    auto& first = *sockets.front();
    now += recentAnswer;
    auto& newcomer = open("10.6.0.1");
    EXPECT_TRUE(tickets.back() != nullptr);
    EXPECT_EQ(stillOpen(), pendingCap);
    EXPECT_FALSE(first.is_open()) << "the holder of twenty lost its oldest idle one";
    EXPECT_TRUE(newcomer.is_open());
}

// A connection that never says anything is closed after the first-byte deadline, well
// before the idle one.
TEST_F(SecurityTest, ASilentConnectionIsClosedAfterTheFirstByteDeadline) {
    server.deadlines.firstByte = 200ms;
    startServing();
    const auto start = std::chrono::steady_clock::now();
    rawConnection quiet(port, false, "127.0.11.1");
    EXPECT_EQ(quiet.rest(), "");
    EXPECT_TRUE(quiet.closedByPeer);
    EXPECT_LT(std::chrono::steady_clock::now() - start, server.deadlines.idle);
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
