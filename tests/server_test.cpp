/*
 * Sends HTTP requests over real loopback sockets to a running serveHttp and compares the status,
 * headers and bytes that come back. The later tests call route, handlePair and handlePairState
 * directly, since there the client address has to be chosen freely. A socket test calls
 * startServing first, because that sets the port that ask and rawConnection connect to; the
 * fixture's teardown stops serving. ask opens a new connection per request, so tests of
 * keep-alive, pipelining or closing hold a rawConnection of their own. Wrong PINs are counted per
 * client address across connections, so the order of PIN requests within a test matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/parser.hpp>

#include "http/client_address.hpp"
#include "http/routes.hpp"
#include "serving_fixture.hpp"

namespace lirvano {
namespace {

using namespace lirvano::testing;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// extra must be whole header lines, each ending in CRLF, because the blank line that ends the
// headers is appended right after it. A body, where a test needs one, is added after the returned
// string.
std::string get(const std::string& target, const std::string& extra = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: PC-1\r\n" + extra + "\r\n";
}

class ServerTest : public servingFixture {
protected:
    // Gives nullopt when the connection ends, or the patience runs out, before a whole response
    // has come, so callers assert the result before they dereference it.
    std::optional<httpResponse> ask(const std::string& request, bool v6 = false) {
        rawConnection c(port, v6);
        c.send(request);
        // A response to HEAD may announce a Content-Length and send no body. Without this flag the
        // parser would wait for bytes that never come.
        return c.response(request.rfind("HEAD", 0) == 0);
    }
    // No HTTP status is -1, so a request left without an answer fails the comparison instead of
    // matching by accident.
    int status(const std::string& request, bool v6 = false) {
        const auto res = ask(request, v6);
        return res ? static_cast<int>(res->result_int()) : -1;
    }
};

TEST_F(ServerTest, NotCleanPathsAreRedirectedWithTheirQueryAndWithoutNoCache) {
    startServing();
    // Escapes are decoded before the path is cleaned: in /a/%2e%2e/b%3fc the %2e%2e acts as ".."
    // and removes /a, while the decoded question mark is escaped again as %3F so that it does not
    // start a query. A trailing slash survives the cleaning, as /./pair/ shows, and a real query
    // is carried over unchanged.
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
    // The first target has an escape that is not hexadecimal, the second ends one digit short of a
    // full escape.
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
    // A trailing slash makes the path a different one, so it no longer names the route and is
    // looked up among the page files, where nothing matches. The query takes no part in the match,
    // as the last request here shows.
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
    // Each request has its own connection but comes from the same loopback address, so wrong PINs
    // add up over the cases. They stay well under the eight that would turn the later answers into
    // 429.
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
    // Four failures on each route make eight only if both feed one count. With a count per route
    // each would stand at four, and the right PIN below would get 204 instead of 429.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(status(get("/api/check?pin=bad")), 401);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(status(get("/ws?pin=bad")), 401);
    const auto locked = ask(get("/api/check?pin=123456"));
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->result_int(), 429u);
    EXPECT_EQ(locked->body(), "");
    // The right PIN does not lift a lock. Both routes refuse with 429, but the check keeps its
    // empty body while the WebSocket route explains itself in text.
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
    // connections belongs to the network thread, so its size is read by a handler posted there
    // rather than from the test's thread. Waiting on the future keeps the promise alive until the
    // handler has used it; the wait has no limit, so this may only be called while serving runs.
    auto openOnNetworkThread = [this] {
        std::promise<std::size_t> counted;
        boost::asio::post(serverIo, [&] { counted.set_value(connections.size()); });
        return counted.get_future().get();
    };
    // The client can see a close before the server has dropped its entry, so the count is polled,
    // for at most 400 waits of 5 ms, about two seconds. The final read is returned so that a
    // failure prints the actual count.
    auto waitForOpen = [&](std::size_t n) {
        for (int i = 0; i < 400 && openOnNetworkThread() != n; ++i) std::this_thread::sleep_for(5ms);
        return openOnNetworkThread();
    };
    {
        rawConnection keeping(port);
        keeping.send(get("/api/check?pin=123456"));
        ASSERT_TRUE(keeping.response());
        // No polling is needed here: the response has arrived, so the connection was accepted
        // before this point and is still open.
        EXPECT_EQ(openOnNetworkThread(), 1u);
        rawConnection closing(port);
        closing.send("GET /api/check?pin=123456 HTTP/1.0\r\n\r\n");
        // HTTP/1.0 without keep-alive ends after one answer, so rest returns at the server's
        // close. Only the connection named keeping should then remain.
        closing.rest();
        EXPECT_TRUE(closing.closedByPeer);
        EXPECT_EQ(waitForOpen(1), 1u);
    }
    // Leaving the block destroyed both clients and closed the socket still open, and the server
    // has to notice that by itself.
    EXPECT_EQ(waitForOpen(0), 0u);
}

TEST_F(ServerTest, KeepsConnectionsAliveAndAnswersPipelinedRequestsInOrder) {
    startServing();
    rawConnection c(port);
    // Both requests leave in one write. Their different statuses, 401 and 204, reveal the order of
    // the answers; bytes of the second answer that are read along with the first stay in the
    // connection's buffer for the next call.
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
    // HTTP/1.0 does not require a Host header, so this request is valid without one. The answer's
    // status line still says HTTP/1.1.
    closing.send("GET /api/check?pin=123456 HTTP/1.0\r\n\r\n");
    const std::string all = closing.rest();
    EXPECT_TRUE(closing.closedByPeer);
    EXPECT_EQ(all.rfind("HTTP/1.1 204 No Content\r\n", 0), 0u) << all;

    rawConnection keeping(port);
    keeping.send("GET /api/check?pin=bad HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    const auto res = keeping.response();
    ASSERT_TRUE(res);
    // An HTTP/1.0 client assumes a close unless the response says otherwise, so the header must be
    // echoed. The second request on the same socket shows that the connection really stayed open.
    EXPECT_EQ((*res)[http::field::connection], "keep-alive");
    keeping.send("GET /api/check?pin=123456 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    const auto again = keeping.response();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->result_int(), 204u);
}

TEST_F(ServerTest, HeadGetsTheHeadersWithoutABody) {
    startServing();
    // This local variable hides the function get for the rest of the test, which is why the
    // requests here are written out in full.
    const auto get = ask("GET / HTTP/1.1\r\nHost: PC-1\r\n\r\n");
    ASSERT_TRUE(get);
    rawConnection c(port);
    // Pipelining two HEAD requests exposes a stray body: its bytes would stand where the second
    // response has to begin, and parsing that response would fail.
    c.send("HEAD / HTTP/1.1\r\nHost: PC-1\r\n\r\n" "HEAD /api/check HTTP/1.1\r\nHost: PC-1\r\n\r\n");
    const auto page = c.response(true);
    const auto check = c.response(true);
    ASSERT_TRUE(page && check);
    EXPECT_EQ(page->result_int(), 200u);
    // HEAD must announce the length that GET would send, so the size of the GET body is the
    // expected value.
    EXPECT_EQ((*page)[http::field::content_length], std::to_string(get->body().size()));
    EXPECT_EQ(check->result_int(), 401u);
    c.send("HEAD /pair HTTP/1.1\r\nHost: PC-1\r\nConnection: close\r\n\r\n");
    const std::string rest = c.rest();
    EXPECT_TRUE(c.closedByPeer);
    EXPECT_EQ(rest.substr(rest.size() - 4), "\r\n\r\n") << "no body after the headers";
}

// Asking for a page file again, on a fresh connection or pipelined, gives the same bytes
// but for the Date of its own second.
TEST_F(ServerTest, APageFileAskedAgainGetsTheSameAnswerWithItsOwnDate) {
    startServing();
    // Answers may be produced in different seconds. Giving every Date line the same text also
    // gives it the same length, which the size arithmetic below depends on.
    const auto withoutDates = [](const std::string& text) {
        return std::regex_replace(text, std::regex("Date: [^\r]*\r\n"), "Date: -\r\n");
    };
    // Ends each exchange with a request that closes the connection, so rest returns at the close
    // instead of waiting out its patience.
    const std::string closing = get("/missing.js", "Connection: close\r\n");
    const std::vector<std::string> requests{get("/app.js"), get("/"), "HEAD /app.js HTTP/1.1\r\nHost: PC-1\r\n\r\n"};
    for (const std::string& request : requests) {
        rawConnection once(port);
        once.send(request + closing);
        const std::string first = withoutDates(once.rest());
        rawConnection thrice(port);
        thrice.send(request + request + request + closing);
        const std::string later = withoutDates(thrice.rest());
        // Guards the unsigned subtraction below, which would wrap around if the longer exchange
        // came back shorter.
        ASSERT_GT(later.size(), first.size()) << request;
        // With A for the page answer and Z for the closing one, first is A+Z and later should be
        // A+A+A+Z, so half the difference is the length of A. For A of 300 bytes and Z of 200 that
        // is (1100 - 500) / 2 = 300.
        const std::string answer = first.substr(0, (later.size() - first.size()) / 2);
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
        EXPECT_EQ(later, answer + answer + first) << request;
    }
    // Ranges, conditions, queries and the Host rule still decide their own answers.
    EXPECT_EQ(status(get("/app.js", "Range: bytes=0-9\r\n")), 206);
    // The star matches any existing file, so the condition fails and a GET is answered 304 without
    // the content.
    EXPECT_EQ(status(get("/app.js", "If-None-Match: *\r\n")), 304);
    EXPECT_EQ(status(get("/app.js?x=1")), 200);
    EXPECT_EQ(status("GET /app.js HTTP/1.1\r\nHost: evil.example\r\n\r\n"), 403);
}

// The first answer in bytes a connection gave, and the bytes after it.
std::pair<std::optional<httpResponse>, std::string> firstAnswer(const std::string& bytes, bool toHead) {
    http::response_parser<replyBody> parser;
    // As for a live HEAD response, the parser must be told that no body follows, or it would take
    // the next answer's bytes for one.
    parser.skip(toHead);
    // Without eager the parser stops after the header, and the count of used bytes would not cover
    // the body.
    parser.eager(true);
    boost::system::error_code ec;
    const std::size_t used = parser.put(net::buffer(bytes), ec);
    // A message without a stated length is complete only at the end of the input; for one cut
    // short this sets an error, and the caller gets nullopt with all the bytes.
    if (!ec && !parser.is_done()) parser.put_eof(ec);
    if (ec || !parser.is_done()) return {std::nullopt, bytes};
    return {parser.release(), bytes.substr(used)};
}

// Whatever a request for a page file holds beside its method and target (case of names,
// white space, bodies, conditions, odd bytes) is read by the one parser and answered by
// the router; a request answered with the connection kept open leaves it usable for the
// next one.
TEST_F(ServerTest, EveryShapeOfAPageFileRequestGetsTheRoutersAnswer) {
    startServing();
    // Serves as the reference: each 200 case below must announce this length, and those that are
    // not HEAD must carry exactly these bytes.
    const auto whole = ask(get("/app.js"));
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->result_int(), 200u);
    const std::string host = "Host: PC-1\r\n";
    const struct {
        std::string request;
        unsigned status;
        // Whether the request sent right after this one on the same connection is still answered.
        bool staysOpen;
    } cases[] = {
        {"GET /app.js HTTP/1.1\r\nHost: PC-1:8080\r\nUser-Agent: x/1\r\nconnection: Keep-Alive\r\n"
         "Accept:  */* \r\n\r\n", 200, true},
        {"HEAD /app.js HTTP/1.1\r\n" + host + "\r\n", 200, true},
        {"POST /app.js HTTP/1.1\r\n" + host + "\r\n", 405, true},
        {"GET /app.js HTTP/1.0\r\n" + host + "\r\n", 200, false},
        {"GET /app.js  HTTP/1.1\r\n" + host + "\r\n", 400, false},  // two spaces
        {get("/app.js?pin=1"), 200, true},
        {get("/app%2Ejs"), 200, true},
        {get("/a%2Ejs"), 404, true},
        {get("/a/b.js"), 404, true},
        {"GET http://PC-1/app.js HTTP/1.1\r\n" + host + "\r\n", 200, true},
        {"GET http://evil.example/app.js HTTP/1.1\r\n" + host + "\r\n", 403, true},
        {"GET /app.js HTTP/1.1\r\n\r\n", 400, false},  // no Host
        {"GET /app.js HTTP/1.1\r\n" + host + host + "\r\n", 400, false},
        {get("/app.js", "Connection: close\r\n"), 200, false},
        {get("/app.js", "Range: bytes=0-1\r\n"), 206, true},
        {get("/app.js", "If-None-Match: *\r\n"), 304, true},
        {get("/app.js", "if-match: *\r\n"), 200, true},
        {get("/app.js", "If-Range: x\r\n"), 200, true},
        {get("/app.js", "Content-Length: 0\r\n"), 200, true},
        {get("/app.js", "Transfer-Encoding: chunked\r\n") + "0\r\n\r\n", 200, true},
        {get("/app.js", "Expect: 100-continue\r\n"), 200, true},  // no body to wait for
        {"GET /app.js HTTP/1.1\r\nHost : PC-1\r\n\r\n", 400, false},  // space before the colon
        {"GET /app.js HTTP/1.1\r\nHost: PC-1\r\n folded\r\n\r\n", 403, true},  // the host "PC-1 folded"
        {get("/app.js", "X: caf\xc3\xa9\r\n"), 200, true},
        {get("/app.js", "X: a\x01\r\n"), 400, false},
        {get("/app.js", ": a\r\n"), 400, false},
        {"GET /app.js HTTP/1.1\nHost: PC-1\n\n", 400, false},
        {get("/app.js", "X: " + std::string(5000, 'a') + "\r\n"), 200, true},
    };
    for (const auto& c : cases) {
        rawConnection conn(port);
        // The PIN check that follows is the probe for staysOpen: it yields a 204 if the connection
        // survived the case and nothing if it was closed. It asks for a close itself, so rest ends
        // promptly either way.
        conn.send(c.request + get("/api/check?pin=123456", "Connection: close\r\n"));
        const std::string all = conn.rest();
        EXPECT_TRUE(conn.closedByPeer) << c.request;
        const bool head = c.request.rfind("HEAD", 0) == 0;
        const auto [res, after] = firstAnswer(all, head);
        ASSERT_TRUE(res) << c.request << all;
        EXPECT_EQ(res->result_int(), c.status) << c.request;
        if (c.status == 200) {
            EXPECT_EQ((*res)[http::field::content_length], std::to_string(whole->body().size())) << c.request;
            // Both arms are compared as text; a HEAD answer keeps the length checked above but
            // must have an empty body.
            EXPECT_EQ(res->body(), head ? "" : whole->body().view()) << c.request;
        }
        if (c.staysOpen) {
            EXPECT_EQ(after.rfind("HTTP/1.1 204 No Content\r\n", 0), 0u) << c.request << after;
        } else {
            EXPECT_EQ(after, "") << c.request;
        }
    }
}

TEST_F(ServerTest, MalformedRequestsAreRefusedAndOthersStillServed) {
    startServing();
    // The long header here has 20000 characters and must be refused, whereas one of 5000 passes in
    // the test above, so the header limit has to lie between them.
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
        // An empty answer passes too, since a server that closes with unread input can reset the
        // connection and the client may lose the reply. The case without Host is checked for its
        // exact status line below.
        EXPECT_TRUE(answer.empty() || answer.rfind("HTTP/1.1 4", 0) == 0) << answer;
    }
    rawConnection c(port);
    c.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(c.rest().rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
    // A fresh, valid request after all the refusals shows that none of them ended the serving
    // loop.
    EXPECT_EQ(status(get("/api/check?pin=123456")), 204);
}

TEST_F(ServerTest, BodiesOnGetAreReadAndIgnored) {
    startServing();
    rawConnection c(port);
    // The three body bytes must be consumed before the next request is read. Left in the stream
    // they would turn its first line into "abcGET /api/check...", and the second answer would not
    // be 204.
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
    // The exact match also shows that no final answer came before the body. upTo reads into its
    // own string, so anything extra would be missing from the response call below.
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
    // Must come before startServing, because from then on another thread uses server.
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
    // stopServing joins the serving thread, which is what makes its result readable here without a
    // lock.
    EXPECT_TRUE(servingEnded);
}

// The Host header and an absolute-form target's authority are each looked at once, and a
// foreign name is refused before the target is: even a target that cannot be read.
TEST(HostRule, EachNameTheRequestGivesIsCheckedBeforeItsTarget) {
    auto auth = NewAuth("123456");
    ASSERT_TRUE(auth.ok());
    routeContext routes;
    // The context holds a plain pointer, so auth has to outlive every call to route.
    routes.auth = auth->get();
    routes.hostName = "PC-1";
    const clientPeer client = clientOf({net::ip::make_address("192.168.1.7"), 51000});
    // The unreadable target shows the order of the checks: with a foreign Host it gives 403, with
    // the right one 400. An accepted Host does not excuse a foreign name in the target, nor the
    // reverse. A target that is only scheme and authority has an empty path and is redirected,
    // hence 307.
    const struct {
        const char* host;  // nullptr: none (HTTP/1.0)
        const char* target;
        unsigned status;
    } cases[] = {
        {"evil.example", "/app.js", 403},
        {"evil.example", "/a%zz", 403},
        {"evil.example", "*", 403},
        {"PC-1", "/a%zz", 400},
        {"PC-1", "*", 400},
        {"PC-1", "http://evil.example/app.js", 403},
        {"evil.example", "http://PC-1/app.js", 403},
        {"PC-1:8765", "http://PC-1:8765/app.js", 200},
        {"PC-1", "http://PC-1:8765", 307},
        {nullptr, "http://evil.example/app.js", 403},
        {nullptr, "http://localhost/app.js", 200},
        {nullptr, "/app.js", 200},
    };
    for (const auto& c : cases) {
        // 11 and 10 are Beast's numbers for HTTP/1.1 and HTTP/1.0. The cases without a Host use
        // 1.0, where the header may be absent.
        httpRequest req{http::verb::get, c.target, c.host ? 11 : 10};
        if (c.host) req.set(http::field::host, c.host);
        const routeDecision decision = route(routes, req, client);
        EXPECT_FALSE(decision.upgrade) << c.target;
        EXPECT_EQ(decision.response.result_int(), c.status) << (c.host ? c.host : "-") << " " << c.target;
    }
}

TEST(PairRoute, StateIsForThisPcOnlyAndNamesThePhones) {
    auto auth = NewAuth("123456");
    ASSERT_TRUE(auth.ok());
    Server server;
    server.routes.auth = auth->get();
    server.routes.phones = [] { return std::vector<std::string>{"192.168.1.7", "192.168.1.9"}; };
    for (const char* address : {"192.168.1.20", "10.0.0.5", "::ffff:192.168.1.20", "fe80::1", "::"}) {
        const httpResponse res = handlePairState(server.routes, net::ip::make_address(address));
        EXPECT_EQ(res.result_int(), 403u) << address;
        EXPECT_EQ(res.body(), "hanya bisa dibuka dari PC ini\n");
    }
    for (const char* address : {"127.0.0.1", "::1", "::ffff:127.0.0.1"}) {
        const httpResponse res = handlePairState(server.routes, net::ip::make_address(address));
        EXPECT_EQ(res.result_int(), 200u) << address;
        EXPECT_EQ(res.body(), R"({"phones":["192.168.1.7","192.168.1.9"],"pin":"123456"})") << address;
        EXPECT_EQ(res[http::field::cache_control], "no-store");
        EXPECT_EQ(res[http::field::content_type], "application/json");
    }
    // Calling an empty std::function throws, so the handler has to check for one and report an
    // empty list.
    server.routes.phones = nullptr;
    EXPECT_EQ(handlePairState(server.routes, net::ip::make_address("127.0.0.1")).body(), R"({"phones":[],"pin":"123456"})");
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
    // The QR code holds the first base and a token, so a base too long fails the encoder.
    server.routes.bases = {"http://" + std::string(3000, '7') + ":8765"};
    for (const char* address : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"}) {
        const httpResponse tooLong = handlePair(server.routes, net::ip::make_address(address));
        EXPECT_EQ(tooLong.result_int(), 500u) << address;
        EXPECT_EQ(tooLong.body(), "content too long to encode\n") << address;
        EXPECT_EQ(tooLong.count(http::field::cache_control), 0u) << address;
    }
}

}  // namespace
}  // namespace lirvano
