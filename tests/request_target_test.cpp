#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/request_target.hpp"

namespace lirvano {
namespace {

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

}  // namespace
}  // namespace lirvano
