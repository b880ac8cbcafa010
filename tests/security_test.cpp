// The agent's defences over the wire: the Host rule, the request limits, the connection
// limits and the PIN's global budget, each through the real server on loopback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/beast/http/field.hpp>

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

}  // namespace
}  // namespace lirvano
