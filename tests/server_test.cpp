#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/beast/http/field.hpp>

#include "http/client_address.hpp"
#include "http/request_target.hpp"
#include "http/routes.hpp"
#include "serving_fixture.hpp"

namespace lirvano {
namespace {

using namespace lirvano::testing;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// ---- client address, path and query rules ----------------------------------------------

TEST(ClientAddress, PeerIsWrittenAsHostColonPortWithPlainIpv4ForMappedPeers) {
    const struct {
        const char* address;
        unsigned short port;
        const char* text;
    } cases[] = {
        {"127.0.0.1", 51000, "127.0.0.1:51000"},
        {"::ffff:127.0.0.1", 51000, "127.0.0.1:51000"},
        {"::ffff:192.168.1.7", 80, "192.168.1.7:80"},
        {"::1", 51000, "[::1]:51000"},
        {"fe80::1", 9, "[fe80::1]:9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(peerAddressText({net::ip::make_address(c.address), c.port}), c.text) << c.address;
    }
}

TEST(ClientAddress, LoopbackIs127Slash8ItsMappedFormOrColonColon1) {
    const struct {
        const char* address;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true},        {"127.255.0.1", true},       {"127.0.0.5", true},
        {"::1", true},              {"0:0:0:0:0:0:0:1", true},   {"::ffff:127.0.0.1", true},
        {"::ffff:127.0.0.5", true}, {"::ffff:7f00:1", true},     {"192.168.1.20", false},
        {"::ffff:10.0.0.1", false}, {"::127.0.0.1", false},  // IPv4-compatible, not IPv4-mapped
        {"fe80::1", false},         {"::", false},               {"0.0.0.0", false},
        {"126.0.0.1", false},       {"128.0.0.1", false},        {"::2", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plainAddress(net::ip::make_address(c.address)).is_loopback(), c.loopback) << c.address;
    }
}

TEST(ClientAddress, ClientIsThePlainAddressWithItsText) {
    const struct {
        const char* address;
        const char* plain;
        const char* text;
    } cases[] = {
        {"::ffff:127.0.0.1", "127.0.0.1", "127.0.0.1"},
        {"192.168.1.7", "192.168.1.7", "192.168.1.7"},
        {"::1", "::1", "::1"},
        {"fe80::1", "fe80::1", "fe80::1"},
    };
    for (const auto& c : cases) {
        const clientPeer client = clientOf({net::ip::make_address(c.address), 51000});
        EXPECT_EQ(client.address, net::ip::make_address(c.plain)) << c.address;
        EXPECT_EQ(client.text, c.text) << c.address;
    }
}

TEST(ClientAddress, HostPartIsSplitAtTheLastColonOrTheWholeTextIsKept) {
    const struct {
        const char* peer;
        const char* address;
    } cases[] = {
        {"127.0.0.1:51000", "127.0.0.1"},
        {"[::1]:51000", "::1"},
        {"[fe80::1%eth0]:9", "fe80::1%eth0"},
        {"host:80", "host"},
        {":80", ""},
        {"127.0.0.1", "127.0.0.1"},      // no port
        {"::1", "::1"},                  // colons but no brackets
        {"[::1]", "[::1]"},              // brackets but no port
        {"[::1]:80:90", "[::1]:80:90"},  // a colon too many
        {"[::1:80", "[::1:80"},          // no closing bracket
        {"a]b:80", "a]b:80"},            // stray bracket
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(clientAddress(c.peer), c.address) << c.peer;
}

TEST(Url, CleanPathDropsDotsAndDoubledSlashesAndKeepsATrailingSlash) {
    const struct {
        const char* path;
        const char* clean;
    } cases[] = {
        {"/", "/"},         {"", "/"},           {"app.js", "/app.js"},   {"//app.js", "/app.js"},
        {"/a//b", "/a/b"},  {"/a/./b", "/a/b"},  {"/a/../ws", "/ws"},     {"/../..", "/"},
        {"/a/", "/a/"},     {"/a//", "/a/"},     {"/a/.", "/a"},          {"/a/..", "/"},
        {"/a/b/../", "/a/"}, {"/.", "/"},        {"/ws/", "/ws/"},        {"/...", "/..."},
    };
    for (const auto& c : cases) EXPECT_EQ(cleanPath(c.path), c.clean) << c.path;
}

TEST(Url, QueryValueTakesTheFirstWellFormedPairWithUsualDecoding) {
    const struct {
        const char* query;
        std::optional<std::string> pin;
    } cases[] = {
        {"pin=123456", "123456"},
        {"a=1&pin=12%2034&pin=9", "12 34"},
        {"pin=1+2", "1 2"},
        {"p%69n=7", "7"},
        {"pin", ""},
        {"pin=", ""},
        {"", std::nullopt},
        {"pins=1", std::nullopt},
        {"pin=%zz", std::nullopt},            // bad escape: the pair is skipped
        {"pin=%zz&pin=5", "5"},
        {"pin=1;x=2", std::nullopt},          // a semicolon spoils the pair
        {"pin=%4", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(queryValue(c.query, "pin"), c.pin) << c.query;
}

TEST(RequestTarget, IsSplitIntoDecodedPathRawQueryAndAuthority) {
    const struct {
        const char* target;
        std::optional<requestTarget> read;
    } cases[] = {
        {"/ws?pin=1", requestTarget{"/ws", "pin=1", ""}},
        {"/a%2Fb%3f?x=%41", requestTarget{"/a/b?", "x=%41", ""}},
        {"http://host:8765/ws?pin=1", requestTarget{"/ws", "pin=1", "host:8765"}},
        {"http://user@host?x", requestTarget{"", "x", "host"}},
        {"HTTP://Host", requestTarget{"", "", "Host"}},
        {"http:x", requestTarget{"", "", ""}},
        {"*", requestTarget{"*", "", ""}},
        {"", std::nullopt},
        {"app.js", std::nullopt},
        {"/a%zz", std::nullopt},
        {"/a%2", std::nullopt},
        {"/a\tb", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto read = parseRequestTarget(c.target);
        ASSERT_EQ(read.has_value(), c.read.has_value()) << c.target;
        if (!read) continue;
        EXPECT_EQ(read->path, c.read->path) << c.target;
        EXPECT_EQ(read->rawQuery, c.read->rawQuery) << c.target;
        EXPECT_EQ(read->authority, c.read->authority) << c.target;
    }
}

// ---- over the wire ----------------------------------------------------------------------

std::string get(const std::string& target, const std::string& extra = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: PC-1\r\n" + extra + "\r\n";
}

class ServerTest : public servingFixture {
protected:
    std::optional<httpResponse> ask(const std::string& request, bool v6 = false) {
        rawConnection c(port, v6);
        c.send(request);
        return c.response(request.rfind("HEAD", 0) == 0);
    }
    int status(const std::string& request, bool v6 = false) {
        const auto res = ask(request, v6);
        return res ? static_cast<int>(res->result_int()) : -1;
    }
};

TEST_F(ServerTest, NotCleanPathsAreRedirectedWithTheirQueryAndWithoutNoCache) {
    startServing();
    const struct {
        const char* target;
        const char* location;
    } cases[] = {
        {"//app.js?pin=1", "/app.js?pin=1"},
        {"/a/../ws?pin=123456", "/ws?pin=123456"},
        {"/./pair/", "/pair/"},
        {"/x/./y", "/x/y"},
        {"/api//check", "/api/check"},
        {"/a/%2e%2e/b%3fc", "/b%3Fc"},
        {"/.", "/"},
        {"/x/..", "/"},
        {"http://192.168.1.5:8765", "/"},  // absolute form without a path
    };
    for (const auto& c : cases) {
        const auto res = ask(get(c.target));
        ASSERT_TRUE(res) << c.target;
        EXPECT_EQ(res->result_int(), 307u) << c.target;
        EXPECT_EQ((*res)[http::field::location], c.location) << c.target;
        EXPECT_EQ(res->count(http::field::cache_control), 0u) << c.target;
    }
    const auto res = ask(get("//app.js?pin=1"));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body(), "<a href=\"/app.js?pin=1\">Temporary Redirect</a>.\n\n");
    EXPECT_EQ((*res)[http::field::content_type], "text/html; charset=utf-8");
}

TEST_F(ServerTest, UnreadableTargetsArePlainText400s) {
    startServing();
    for (const char* target : {"/app%zzjs", "/app%2"}) {
        const auto res = ask(get(target));
        ASSERT_TRUE(res) << target;
        EXPECT_EQ(res->result_int(), 400u) << target;
        EXPECT_EQ(res->body(), "400 Bad Request\n") << target;
        EXPECT_EQ((*res)[http::field::content_type], "text/plain; charset=utf-8") << target;
        EXPECT_EQ(res->count(http::field::cache_control), 0u) << target;
    }
}

TEST_F(ServerTest, RoutesAreExactPathsAndEverythingElseIsThePageFiles) {
    startServing();
    const auto page = ask(get("/"));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->result_int(), 200u);
    EXPECT_EQ((*page)[http::field::cache_control], "no-store");
    EXPECT_NE(page->body().find("<"), std::string::npos);
    EXPECT_EQ(status(get("/ws/")), 404);
    EXPECT_EQ(status(get("/api/check/")), 404);
    EXPECT_EQ(status(get("/missing.js")), 404);
    EXPECT_EQ(status(get("/api/check?pin=123456")), 204);
}

TEST_F(ServerTest, PinCheckAnswersWithEmptyBodiesAndNoStore) {
    startServing();
    const struct {
        std::string request;
        unsigned status;
    } cases[] = {
        {get("/api/check?pin=123456"), 204},
        {get("/api/check?pin=654321"), 401},
        {get("/api/check"), 401},
        {"POST /api/check?pin=123456 HTTP/1.1\r\nHost: PC-1\r\nContent-Length: 5\r\n\r\nhello", 204},
        {"POST /api/check?pin=1 HTTP/1.1\r\nHost: PC-1\r\nContent-Length: 0\r\n\r\n", 401},
        {get("/api/check?pin=123456"), 204},  // the right PIN cleared the count
    };
    for (const auto& c : cases) {
        const auto res = ask(c.request);
        ASSERT_TRUE(res) << c.request;
        EXPECT_EQ(res->result_int(), c.status) << c.request;
        EXPECT_EQ((*res)[http::field::cache_control], "no-store") << c.request;
        EXPECT_EQ(res->body(), "") << c.request;
    }
}

TEST_F(ServerTest, EightWrongPinsLockTheAddressForCheckAndWebSocketAlike) {
    startServing();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(status(get("/api/check?pin=bad")), 401);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(status(get("/ws?pin=bad")), 401);
    const auto locked = ask(get("/api/check?pin=123456"));
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->result_int(), 429u);
    EXPECT_EQ(locked->body(), "");
    const auto lockedWs = ask(get("/ws?pin=123456"));
    ASSERT_TRUE(lockedWs);
    EXPECT_EQ(lockedWs->result_int(), 429u);
    EXPECT_EQ(lockedWs->body(), "terlalu banyak percobaan PIN, tunggu 1 menit\n");
    // ::1 is another client address with a count of its own.
    EXPECT_EQ(status(get("/api/check?pin=123456"), true), 204);
}

// The stop makes the connections still open end abortively; serving knows each from its
// accept until it ends.
TEST_F(ServerTest, EveryAcceptedConnectionIsKnownUntilItEnds) {
    using namespace std::chrono_literals;
    startServing();
    auto openOnNetworkThread = [this] {
        std::promise<std::size_t> counted;
        boost::asio::post(serverIo, [&] { counted.set_value(connections.size()); });
        return counted.get_future().get();
    };
    auto waitForOpen = [&](std::size_t n) {
        for (int i = 0; i < 400 && openOnNetworkThread() != n; ++i) std::this_thread::sleep_for(5ms);
        return openOnNetworkThread();
    };
    {
        rawConnection keeping(port);
        keeping.send(get("/api/check?pin=123456"));
        ASSERT_TRUE(keeping.response());
        EXPECT_EQ(openOnNetworkThread(), 1u);
        rawConnection closing(port);
        closing.send("GET /api/check?pin=123456 HTTP/1.0\r\n\r\n");
        closing.rest();
        EXPECT_TRUE(closing.closedByPeer);
        EXPECT_EQ(waitForOpen(1), 1u);
    }
    EXPECT_EQ(waitForOpen(0), 0u);
}

TEST_F(ServerTest, KeepsConnectionsAliveAndAnswersPipelinedRequestsInOrder) {
    startServing();
    rawConnection c(port);
    c.send(get("/api/check?pin=bad") + get("/api/check?pin=123456"));
    const auto first = c.response();
    const auto second = c.response();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->result_int(), 401u);
    EXPECT_EQ(second->result_int(), 204u);
    c.send(get("/missing.js"));
    const auto third = c.response();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->result_int(), 404u);
}

TEST_F(ServerTest, Http10GetsAnAnswerAndACloseUnlessItAsksForKeepAlive) {
    startServing();
    rawConnection closing(port);
    closing.send("GET /api/check?pin=123456 HTTP/1.0\r\n\r\n");
    const std::string all = closing.rest();
    EXPECT_TRUE(closing.closedByPeer);
    EXPECT_EQ(all.rfind("HTTP/1.1 204 No Content\r\n", 0), 0u) << all;

    rawConnection keeping(port);
    keeping.send("GET /api/check?pin=bad HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    const auto res = keeping.response();
    ASSERT_TRUE(res);
    EXPECT_EQ((*res)[http::field::connection], "keep-alive");
    keeping.send("GET /api/check?pin=123456 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    const auto again = keeping.response();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->result_int(), 204u);
}

TEST_F(ServerTest, HeadGetsTheHeadersWithoutABody) {
    startServing();
    const auto get = ask("GET / HTTP/1.1\r\nHost: PC-1\r\n\r\n");
    ASSERT_TRUE(get);
    rawConnection c(port);
    c.send("HEAD / HTTP/1.1\r\nHost: PC-1\r\n\r\n" "HEAD /api/check HTTP/1.1\r\nHost: PC-1\r\n\r\n");
    const auto page = c.response(true);
    const auto check = c.response(true);
    ASSERT_TRUE(page && check);
    EXPECT_EQ(page->result_int(), 200u);
    EXPECT_EQ((*page)[http::field::content_length], std::to_string(get->body().size()));
    EXPECT_EQ(check->result_int(), 401u);
    c.send("HEAD /pair HTTP/1.1\r\nHost: PC-1\r\nConnection: close\r\n\r\n");
    const std::string rest = c.rest();
    EXPECT_TRUE(c.closedByPeer);
    EXPECT_EQ(rest.substr(rest.size() - 4), "\r\n\r\n") << "no body after the headers";
}

// The first answer to a plain request for a page file is made in full and kept; later
// ones are the same bytes with the Date of their own second.
TEST_F(ServerTest, APageFileAskedAgainGetsTheSameAnswerWithItsOwnDate) {
    startServing();
    const auto withoutDates = [](const std::string& text) {
        return std::regex_replace(text, std::regex("Date: [^\r]*\r\n"), "Date: -\r\n");
    };
    const std::string closing = get("/missing.js", "Connection: close\r\n");
    const std::vector<std::string> requests{get("/app.js"), get("/"), "HEAD /app.js HTTP/1.1\r\nHost: PC-1\r\n\r\n"};
    for (const std::string& request : requests) {
        rawConnection once(port);
        once.send(request + closing);
        const std::string first = withoutDates(once.rest());
        rawConnection thrice(port);
        thrice.send(request + request + request + closing);
        const std::string later = withoutDates(thrice.rest());
        ASSERT_GT(later.size(), first.size()) << request;
        const std::string answer = first.substr(0, (later.size() - first.size()) / 2);
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
        EXPECT_EQ(later, answer + answer + first) << request;
    }
    // What the kept answer does not cover still goes the full way.
    EXPECT_EQ(status(get("/app.js", "Range: bytes=0-9\r\n")), 206);
    EXPECT_EQ(status(get("/app.js", "If-None-Match: *\r\n")), 304);
    EXPECT_EQ(status(get("/app.js?x=1")), 200);
    EXPECT_EQ(status("GET /app.js HTTP/1.1\r\nHost: evil.example\r\n\r\n"), 403);
}

TEST_F(ServerTest, MalformedRequestsAreRefusedAndOthersStillServed) {
    startServing();
    const std::string bad[] = {
        "GARBAGE\r\n\r\n",
        "GET /a b HTTP/1.1\r\nHost: PC-1\r\n\r\n",
        "GET / HTTP/1.1\r\nHost agent\r\n\r\n",
        "GET /a%zz HTTP/1.1\r\nHost: PC-1\r\n\r\n",
        "GET / HTTP/1.1\r\n\r\n",  // HTTP/1.1 without Host
        "GET / HTTP/1.1\r\nHost: PC-1\r\nX: " + std::string(20000, 'x') + "\r\n\r\n",
        "POST / HTTP/1.1\r\nHost: PC-1\r\nContent-Length: zz\r\n\r\n",
    };
    for (const auto& request : bad) {
        rawConnection c(port);
        c.send(request);
        const std::string answer = c.rest();
        EXPECT_TRUE(c.closedByPeer) << request.substr(0, 40);
        EXPECT_TRUE(answer.empty() || answer.rfind("HTTP/1.1 4", 0) == 0) << answer;
    }
    rawConnection c(port);
    c.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(c.rest().rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
    EXPECT_EQ(status(get("/api/check?pin=123456")), 204);
}

TEST_F(ServerTest, BodiesOnGetAreReadAndIgnored) {
    startServing();
    rawConnection c(port);
    c.send("GET /api/check?pin=123456 HTTP/1.1\r\nHost: PC-1\r\nContent-Length: 3\r\n\r\nabc" +
           get("/api/check?pin=123456"));
    const auto first = c.response();
    const auto second = c.response();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->result_int(), 204u);
    EXPECT_EQ(second->result_int(), 204u);
}

TEST_F(ServerTest, AClientWaitingToSendItsBodyIsToldToContinue) {
    startServing();
    rawConnection c(port);
    c.send("POST /api/check?pin=123456 HTTP/1.1\r\nHost: PC-1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    EXPECT_EQ(c.upTo("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
    c.send("body");
    const auto res = c.response();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), 204u);
}

TEST_F(ServerTest, PairingPageIsServedToLoopbackBrowsers) {
    startServing();
    for (const bool v6 : {false, true}) {
        const auto res = ask(get("/pair?x=1"), v6);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->result_int(), 200u);
        EXPECT_EQ((*res)[http::field::cache_control], "no-store");
        EXPECT_EQ((*res)[http::field::content_type], "text/html; charset=utf-8");
        EXPECT_NE(res->body().find("123456"), std::string::npos);
    }
}

TEST_F(ServerTest, PairingPageWithoutBasesIs503) {
    server.routes.bases.clear();
    startServing();
    const auto res = ask(get("/pair"));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), 503u);
    EXPECT_EQ(res->body(), "tidak menemukan alamat jaringan lokal\n");
    EXPECT_EQ(res->count(http::field::cache_control), 0u);
}

TEST_F(ServerTest, ServingEndsWithAnErrorWhenTheListenerCloses) {
    startServing();
    stopServing();
    EXPECT_TRUE(servingEnded);
}

TEST(PairRoute, RefusesOtherAddressesAndReportsTheEncoder) {
    auto auth = NewAuth("123456");
    ASSERT_TRUE(auth.ok());
    Server server;
    server.routes.auth = auth->get();
    server.routes.bases = {"http://192.168.1.20:8765"};
    for (const char* address : {"192.168.1.20", "10.0.0.5", "::ffff:192.168.1.20", "fe80::1", "::"}) {
        const httpResponse res = handlePair(server.routes, net::ip::make_address(address));
        EXPECT_EQ(res.result_int(), 403u) << address;
        EXPECT_EQ(res.body(), "hanya bisa dibuka dari PC ini\n");
        EXPECT_EQ(res.count(http::field::cache_control), 0u);
        EXPECT_EQ(res[http::field::content_type], "text/plain; charset=utf-8");
    }
    auto longPin = NewAuth(std::string(3000, '7'));
    ASSERT_TRUE(longPin.ok());
    server.routes.auth = longPin->get();
    for (const char* address : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"}) {
        const httpResponse tooLong = handlePair(server.routes, net::ip::make_address(address));
        EXPECT_EQ(tooLong.result_int(), 500u) << address;
        EXPECT_EQ(tooLong.body(), "content too long to encode\n") << address;
        EXPECT_EQ(tooLong.count(http::field::cache_control), 0u) << address;
    }
}

}  // namespace
}  // namespace lirvano
