/*
 * Pins which raw request bytes readPlainRequest takes as a plain request and which it turns down.
 * One test feeds it two acceptable requests, checks the parsed method, target, host and byte
 * count, then the key that pageAnswers::keyOf builds from the result. The other runs a list of
 * requests that depart from that form and expects an empty optional for them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/page_answers.hpp"

namespace lirvano {
namespace {

std::optional<plainRequest> plainOf(const std::string& bytes) { return readPlainRequest(bytes); }

TEST(PlainRequest, IsAGetOrHeadOfANameWithOneHostAndHarmlessFields) {
    // A lower-case field name, a mixed-case Keep-Alive value and extra blanks around the Accept
    // value must not cause a refusal, nor may bytes that follow the blank line.
    const std::string request = "GET /app.js HTTP/1.1\r\nHost: PC-1:8080\r\nUser-Agent: x/1\r\n"
                                "connection: Keep-Alive\r\nAccept:  */* \r\n\r\nGET /next";
    const auto plain = plainOf(request);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->method, "GET");
    EXPECT_EQ(plain->target, "/app.js");
    EXPECT_EQ(plain->host, "PC-1:8080");
    // The size runs up to and including the blank line. The nine bytes of "GET /next" stay outside
    // it, so the next request starts at that offset.
    EXPECT_EQ(plain->size, request.size() - std::string("GET /next").size());
    // The key is the method, one space and the target. The host is not part of it, and GET and
    // HEAD of one target get different keys.
    EXPECT_EQ(pageAnswers::keyOf(*plain), "GET /app.js");

    const std::string headRequest = "HEAD / HTTP/1.1\r\nHost: a\r\n\r\n";
    const auto head = plainOf(headRequest);
    ASSERT_TRUE(head);
    EXPECT_EQ(pageAnswers::keyOf(*head), "HEAD /");
}

TEST(PlainRequest, AnythingElseGoesTheFullWay) {
    // Content-Length: 0 announces no body and is refused all the same, and Connection: close is
    // refused where Keep-Alive passes above.
    const std::vector<std::string> requests{
        "GET /app.js HTTP/1.1\r\nHost: a\r\n",                         // not complete yet
        "POST /app.js HTTP/1.1\r\nHost: a\r\n\r\n",                    // another method
        "GET /app.js HTTP/1.0\r\nHost: a\r\n\r\n",                     // another version
        "GET /app.js  HTTP/1.1\r\nHost: a\r\n\r\n",                    // two spaces
        "GET /app.js?pin=1 HTTP/1.1\r\nHost: a\r\n\r\n",               // a query
        "GET /a%2Ejs HTTP/1.1\r\nHost: a\r\n\r\n",                     // an escape
        "GET /a/b.js HTTP/1.1\r\nHost: a\r\n\r\n",                     // a second slash
        "GET http://a/app.js HTTP/1.1\r\nHost: a\r\n\r\n",             // absolute form
        "GET /app.js HTTP/1.1\r\n\r\n",                                // no Host
        "GET /app.js HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",          // two
        "GET /app.js HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
        "GET /app.js HTTP/1.1\r\nHost: a\r\nRange: bytes=0-1\r\n\r\n",
        "GET /app.js HTTP/1.1\r\nHost: a\r\nIf-None-Match: *\r\n\r\n",
        "GET /app.js HTTP/1.1\r\nHost: a\r\nif-match: *\r\n\r\n",
        "GET /app.js HTTP/1.1\r\nHost: a\r\nIf-Range: x\r\n\r\n",
        "GET /app.js HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n",
        "GET /app.js HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n",
        "GET /app.js HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\n\r\n",
        "GET /app.js HTTP/1.1\r\nHost : a\r\n\r\n",                    // space before the colon
        "GET /app.js HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n",          // a folded line
        "GET /app.js HTTP/1.1\r\nHost: a\r\nX: caf\xc3\xa9\r\n\r\n",  // beyond ASCII
        "GET /app.js HTTP/1.1\r\nHost: a\r\nX: a\x01\r\n\r\n",         // a control byte
        "GET /app.js HTTP/1.1\r\nHost: a\r\n: a\r\n\r\n",              // no name
        "GET /app.js HTTP/1.1\nHost: a\n\n",                           // bare line feeds
        "GET /app.js HTTP/1.1\r\nHost: a\r\nX: " + std::string(5000, 'a') + "\r\n\r\n",  // too long
    };
    for (const std::string& request : requests) EXPECT_FALSE(plainOf(request)) << request;
}

}  // namespace
}  // namespace lirvano
