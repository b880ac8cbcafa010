#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>

#include "http/request_target.hpp"
#include "http/static_files.hpp"
#include "http/web_assets.hpp"

namespace lirvano {
namespace {

namespace http = boost::beast::http;

const std::string webDir = std::string(LIRVANO_SOURCE_DIR) + "/web/";

std::string repoFile(const std::string& name) {
    std::ifstream in(webDir + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using headerList = std::vector<std::pair<http::field, std::string>>;

// The page files see a target the way the router hands it on: read, and with its path in
// clean form (the router answers any other target itself).
httpResponse serve(http::verb method, const std::string& target, const headerList& headers = {}) {
    httpRequest req(method, target, 11);
    for (const auto& [field, value] : headers) req.set(field, value);
    const auto read = parseRequestTarget(target);
    if (!read || cleanPath(read->path) != read->path) {
        ADD_FAILURE() << target << " would not reach the page files";
        return {};
    }
    return serveStatic(req, *read);
}

httpResponse get(const std::string& target, const headerList& headers = {}) {
    return serve(http::verb::get, target, headers);
}

// "<absent>" for a header the answer does not carry.
std::string header(const httpResponse& res, http::field field) {
    const auto it = res.find(field);
    return it == res.end() ? "<absent>" : std::string(it->value());
}

std::string header(const httpResponse& res, const char* name) {
    const auto it = res.find(name);
    return it == res.end() ? "<absent>" : std::string(it->value());
}

TEST(WebAssets, HoldEveryWebFileByteForByte) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(webDir)) {
        const auto name = entry.path().filename().string();
        if (!entry.is_regular_file() || name.starts_with('.') || name.starts_with('_')) continue;
        names.insert(name);
        const auto it = webAssets().find(name);
        ASSERT_NE(it, webAssets().end()) << name;
        EXPECT_TRUE(it->second == repoFile(name)) << name << " differs from the built-in copy";
    }
    EXPECT_EQ(names.size(), webAssets().size());
    for (const auto* page : {"index.html", "app.js", "player.js", "keyboard.js", "touchpad.js"}) {
        EXPECT_EQ(webAssets().count(page), 1u) << page;
    }
}

struct fileCase {
    std::string target;
    std::string file;
    std::string contentType;
};

TEST(StaticFiles, ServesEachFileWithItsTypeAndNoStore) {
    const std::vector<fileCase> cases{
        {"/", "index.html", "text/html; charset=utf-8"},
        {"/?pin=123456", "index.html", "text/html; charset=utf-8"},
        {"/app.js", "app.js", "text/javascript; charset=utf-8"},
        {"/player.js", "player.js", "text/javascript; charset=utf-8"},
        {"/keyboard.js", "keyboard.js", "text/javascript; charset=utf-8"},
        {"/touchpad.js", "touchpad.js", "text/javascript; charset=utf-8"},
        {"/favicon.ico", "favicon.ico", "image/x-icon"},  // asked for by browsers unprompted
        {"/manifest.webmanifest", "manifest.webmanifest", "application/manifest+json"},
        {"/icon-192.png", "icon-192.png", "image/png"},
        {"/icon.svg", "icon.svg", "image/svg+xml"},
        {"/app%2Ejs", "app.js", "text/javascript; charset=utf-8"},         // decoded before lookup
        {"/%61pp.js?x=1", "app.js", "text/javascript; charset=utf-8"},
        {"http://192.168.1.5:8765/app.js", "app.js", "text/javascript; charset=utf-8"},  // absolute form
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto res = get(c.target);
        const auto content = repoFile(c.file);
        EXPECT_EQ(res.result_int(), 200u);
        EXPECT_TRUE(res.body() == content);
        EXPECT_EQ(header(res, http::field::content_type), c.contentType);
        EXPECT_EQ(header(res, http::field::content_length), std::to_string(content.size()));
        EXPECT_EQ(header(res, http::field::accept_ranges), "bytes");
        EXPECT_EQ(header(res, http::field::cache_control), "no-store");
        EXPECT_EQ(header(res, http::field::last_modified), "<absent>");
        EXPECT_EQ(header(res, http::field::etag), "<absent>");
        EXPECT_EQ(header(res, http::field::location), "<absent>");
    }
}

struct redirectCase {
    std::string target;
    std::string location;
};

// Whole files and single ranges are sent from the bytes built into the agent, not from
// a copy made for each request.
TEST(StaticFiles, AnswersPointIntoTheBuiltInBytes) {
    const std::string_view content = webAssets().at("app.js");
    const struct {
        const char* range;
        std::size_t offset;
    } cases[] = {{"", 0}, {"bytes=10-19", 10}, {"bytes=-3", content.size() - 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        headerList headers;
        if (*c.range) headers.push_back({http::field::range, c.range});
        const auto res = get("/app.js", headers);
        EXPECT_TRUE(res.body().borrowing());
        EXPECT_EQ(res.body().view().data(), content.data() + c.offset);
    }
}

TEST(StaticFiles, RedirectsToTheCanonicalNameRelatively) {
    const std::vector<redirectCase> cases{
        {"/index.html", "./"},
        {"/index.html?pin=123456", "./?pin=123456"},
        {"/index.html?", "./"},                 // an empty query is not carried
        {"/nowhere/index.html", "./"},          // before any look-up
        {"/index%2Ehtml", "./"},
        {"/app.js/", "../app.js"},
        {"/app.js/?pin=123456", "../app.js?pin=123456"},
        {"/index.html/", "../index.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto res = get(c.target);
        EXPECT_EQ(res.result_int(), 301u);
        EXPECT_EQ(header(res, http::field::location), c.location);
        EXPECT_EQ(header(res, http::field::cache_control), "no-store");
        EXPECT_EQ(header(res, http::field::content_length), "0");
        EXPECT_EQ(header(res, http::field::content_type), "<absent>");
        EXPECT_EQ(res.body(), "");
    }
}

struct errorCase {
    std::string target;
    unsigned status;
    std::string body;
};

TEST(StaticFiles, ErrorsArePlainTextWithoutCacheControl) {
    const std::vector<errorCase> cases{
        {"/missing.js", 404, "404 page not found\n"},
        {"/ws/", 404, "404 page not found\n"},
        {"/api/check/", 404, "404 page not found\n"},
        {"/app.js/more", 404, "404 page not found\n"},
        {"/APP.JS", 404, "404 page not found\n"},
        {"/app.js%00", 404, "404 page not found\n"},
        {"/a/app.js", 404, "404 page not found\n"},  // the tree is flat
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto res = get(c.target);
        EXPECT_EQ(res.result_int(), c.status);
        EXPECT_EQ(res.body(), c.body);
        EXPECT_EQ(header(res, http::field::content_type), "text/plain; charset=utf-8");
        EXPECT_EQ(header(res, "X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(header(res, http::field::content_length), std::to_string(c.body.size()));
        EXPECT_EQ(header(res, http::field::cache_control), "<absent>");
        EXPECT_EQ(header(res, http::field::accept_ranges), "<absent>");
    }
}

// Ranges over player.js and the slice of it expected in the answer.
struct rangeCase {
    std::string range;
    unsigned status;
    std::int64_t start;   // of the expected slice
    std::int64_t length;  // -1: to the end
};

TEST(StaticFiles, AnswersSingleByteRanges) {
    const auto content = repoFile("player.js");
    const auto size = static_cast<std::int64_t>(content.size());
    ASSERT_GT(size, 100);
    const std::vector<rangeCase> cases{
        {"bytes=0-9", 206, 0, 10},
        {"bytes=-5", 206, size - 5, 5},
        {"bytes=5-", 206, 5, -1},
        {"bytes=10-10", 206, 10, 1},
        {"bytes= 3 - 7 ", 206, 3, 5},                              // spaces around the numbers
        {"bytes=90-" + std::to_string(size + 50), 206, 90, -1},    // end clipped to the file
        {"bytes=-" + std::to_string(size + 50), 206, 0, -1},       // a suffix longer than the file
        {"bytes=0-9,", 206, 0, 10},                                // empty ranges are skipped
        {"bytes=" + std::to_string(size) + "-,0-1", 206, 0, 2},    // the one overlapping range counts
        {"bytes=", 200, 0, -1},                                    // no range at all: whole file
        {"bytes=0-,0-", 200, 0, -1},                               // more than the file: ignored
        {"bytes=0-9,5-14", 206, 0, 15},                            // overlapping ranges become one
        {"bytes=10-19,0-9", 206, 0, 20},                           // touching ones too, in file order
        {"bytes=-0,0-9", 206, 0, 10},                              // an empty suffix adds nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        const auto res = get("/player.js", {{http::field::range, c.range}});
        const auto expected = content.substr(static_cast<std::size_t>(c.start),
                                             c.length < 0 ? std::string::npos : static_cast<std::size_t>(c.length));
        EXPECT_EQ(res.result_int(), c.status);
        EXPECT_TRUE(res.body() == expected) << res.body().size() << " bytes instead of " << expected.size();
        EXPECT_EQ(header(res, http::field::content_length), std::to_string(expected.size()));
        EXPECT_EQ(header(res, http::field::content_type), "text/javascript; charset=utf-8");
        EXPECT_EQ(header(res, http::field::accept_ranges), "bytes");
        EXPECT_EQ(header(res, http::field::cache_control), "no-store");
        if (res.result_int() == 206) {
            EXPECT_EQ(header(res, http::field::content_range),
                      "bytes " + std::to_string(c.start) + "-" +
                          std::to_string(c.start + static_cast<std::int64_t>(expected.size()) - 1) + "/" +
                          std::to_string(size));
        } else {
            EXPECT_EQ(header(res, http::field::content_range), "<absent>");
        }
    }
}

struct refusedRangeCase {
    std::string range;
    std::string body;
    std::string contentRange;
};

TEST(StaticFiles, RefusesUnsatisfiableAndMalformedRangesWith416) {
    const auto size = std::to_string(repoFile("player.js").size());
    const std::vector<refusedRangeCase> cases{
        {"bytes=" + size + "-", "invalid range: failed to overlap\n", "bytes */" + size},
        {"bytes=" + size + "-,99999999-", "invalid range: failed to overlap\n", "bytes */" + size},
        {"bytes=-0", "invalid range: failed to overlap\n", "bytes */" + size},
        {"bytes=-0,-0", "invalid range: failed to overlap\n", "bytes */" + size},
        {"bytes=9-5", "invalid range\n", "<absent>"},
        {"bytes=abc", "invalid range\n", "<absent>"},
        {"bytes=--5", "invalid range\n", "<absent>"},
        {"bytes=-", "invalid range\n", "<absent>"},
        {"bytes=1-2,x", "invalid range\n", "<absent>"},
        {"items=0-9", "invalid range\n", "<absent>"},
        {"bytes=99999999999999999999-", "invalid range\n", "<absent>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        const auto res = get("/player.js", {{http::field::range, c.range}});
        EXPECT_EQ(res.result_int(), 416u);
        EXPECT_EQ(res.body(), c.body);
        EXPECT_EQ(header(res, http::field::content_range), c.contentRange);
        EXPECT_EQ(header(res, http::field::content_type), "text/plain; charset=utf-8");
        EXPECT_EQ(header(res, http::field::cache_control), "<absent>");
    }
}

TEST(StaticFiles, AnswersSeveralRangesAsMultipartByteranges) {
    const auto content = repoFile("app.js");
    const auto size = std::to_string(content.size());
    const auto res = get("/app.js", {{http::field::range, "bytes=0-4, 10-19,-3"}});
    ASSERT_EQ(res.result_int(), 206u);

    const std::string typePrefix = "multipart/byteranges; boundary=";
    const auto type = header(res, http::field::content_type);
    ASSERT_EQ(type.substr(0, typePrefix.size()), typePrefix);
    const auto boundary = type.substr(typePrefix.size());
    EXPECT_EQ(boundary.size(), 60u);

    const auto part = [&](const std::string& range, std::size_t start, std::size_t length) {
        return "--" + boundary + "\r\nContent-Range: bytes " + range + "/" + size +
               "\r\nContent-Type: text/javascript; charset=utf-8\r\n\r\n" + content.substr(start, length);
    };
    const auto last = content.size() - 3;
    const auto expected = part("0-4", 0, 5) + "\r\n" + part("10-19", 10, 10) + "\r\n" +
                          part(std::to_string(last) + "-" + std::to_string(content.size() - 1), last, 3) +
                          "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(res.body(), expected);
    EXPECT_EQ(header(res, http::field::content_length), std::to_string(expected.size()));
    EXPECT_EQ(header(res, http::field::content_range), "<absent>");
    EXPECT_EQ(header(res, http::field::cache_control), "no-store");
}

std::string repeated(const std::string& range, int times) {
    std::string list;
    for (int i = 0; i < times; ++i) list += (i ? "," : "") + range;
    return list;
}

TEST(StaticFiles, ManyRangesNeverMakeTheAnswerLargerThanTheFile) {
    const auto content = repoFile("player.js");
    const auto size = static_cast<std::int64_t>(content.size());
    std::string everyOtherByte = "bytes=";
    for (std::int64_t i = 0; i < size; i += 2) everyOtherByte += (i ? "," : "") + std::to_string(i) + "-" + std::to_string(i);
    const struct {
        std::string range;
        unsigned status;
        std::size_t parts;  // of a multipart answer
    } cases[] = {
        {"bytes=" + repeated("0-9", 2000), 200, 0},            // more than the file in all
        {"bytes=" + repeated("0-4", 200) + ",20-24," + repeated("1-3", 100), 206, 2},  // coalesced to two
        {everyOtherByte, 200, 0},                              // the part headers would outweigh the file
        {"bytes=0-0,100-100", 206, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range.substr(0, 60));
        const auto res = get("/player.js", {{http::field::range, c.range}});
        EXPECT_EQ(res.result_int(), c.status);
        EXPECT_LE(res.body().size(), content.size());
        if (c.status == 200) {
            EXPECT_TRUE(res.body() == content);
        }
        std::size_t parts = 0;
        for (std::size_t at = res.body().find("Content-Range: "); at != std::string::npos;
             at = res.body().find("Content-Range: ", at + 1)) {
            ++parts;
        }
        if (c.parts) {
            EXPECT_EQ(parts, c.parts);
        }
    }
}

const http::field allFields[] = {http::field::content_type,   http::field::content_length,
                                 http::field::content_range,  http::field::accept_ranges,
                                 http::field::cache_control,  http::field::location};

TEST(StaticFiles, HeadGivesTheHeadersOfGetWithoutBody) {
    const std::vector<std::pair<std::string, headerList>> requests{
        {"/", {}},
        {"/player.js", {{http::field::range, "bytes=0-9"}}},
        {"/player.js", {{http::field::range, "bytes=999999-"}}},
        {"/index.html?pin=1", {}},
        {"/missing.js", {}},
    };
    for (const auto& [target, headers] : requests) {
        SCOPED_TRACE(target);
        const auto got = get(target, headers);
        const auto head = serve(http::verb::head, target, headers);
        EXPECT_EQ(head.result_int(), got.result_int());
        EXPECT_EQ(head.body(), "");
        for (const auto field : allFields) EXPECT_EQ(header(head, field), header(got, field)) << field;
        EXPECT_EQ(header(head, http::field::content_length), std::to_string(got.body().size()));
    }
}

// Page files are only read: another method is refused whatever the path, with the methods
// that would do.
TEST(StaticFiles, RefusesOtherMethodsWith405) {
    for (const auto method : {http::verb::post, http::verb::put, http::verb::delete_, http::verb::options}) {
        SCOPED_TRACE(http::to_string(method));
        for (const std::string target : {"/", "/app.js", "/index.html", "/missing.js"}) {
            const auto other = serve(method, target, {{http::field::if_none_match, "*"}});
            EXPECT_EQ(other.result_int(), 405u) << target;
            EXPECT_EQ(header(other, http::field::allow), "GET, HEAD") << target;
            EXPECT_EQ(other.body(), "405 method not allowed\n") << target;
            EXPECT_EQ(header(other, http::field::content_type), "text/plain; charset=utf-8") << target;
        }
    }
}

TEST(StaticFiles, GuardsEveryAnswerAgainstEmbeddingAndFraming) {
    for (const auto method : {http::verb::get, http::verb::head, http::verb::post}) {
        for (const std::string target : {"/", "/app.js", "/missing.js", "/index.html"}) {
            const auto res = serve(method, target);
            EXPECT_EQ(res["Cross-Origin-Resource-Policy"], "same-origin") << target;
            EXPECT_EQ(res["Content-Security-Policy"], "frame-ancestors 'none'") << target;
        }
    }
}

struct conditionCase {
    http::verb method;
    headerList headers;
    unsigned status;
};

// No entity tag or modification time exists, so only the wildcard can match.
TEST(StaticFiles, HonoursConditionsOfATreeWithoutEntityTags) {
    const std::vector<conditionCase> cases{
        {http::verb::get, {{http::field::if_none_match, "*"}}, 304},
        {http::verb::head, {{http::field::if_none_match, " , *"}}, 304},
        {http::verb::put, {{http::field::if_none_match, "*"}}, 405},
        {http::verb::get, {{http::field::if_none_match, "\"abc\""}}, 200},
        {http::verb::get, {{http::field::if_match, "\"abc\""}}, 412},
        {http::verb::get, {{http::field::if_match, "*"}}, 200},
        {http::verb::get, {{http::field::if_match, "\"abc\", *"}}, 200},
        {http::verb::get, {{http::field::if_modified_since, "Mon, 02 Jan 2006 15:04:05 GMT"}}, 200},
        {http::verb::get, {{http::field::range, "bytes=0-9"}, {http::field::if_range, "\"abc\""}}, 200},
        {http::verb::post, {{http::field::range, "bytes=0-9"}, {http::field::if_range, "\"abc\""}}, 405},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(http::to_string(c.method)) + " " + c.headers.front().second);
        const auto res = serve(c.method, "/app.js", c.headers);
        EXPECT_EQ(res.result_int(), c.status);
        EXPECT_EQ(header(res, http::field::cache_control), "no-store");
        if (c.status == 304) {
            EXPECT_EQ(header(res, http::field::content_type), "<absent>");
            EXPECT_EQ(header(res, http::field::content_length), "<absent>");
        }
        if (c.status == 304 || c.status == 412) {
            EXPECT_EQ(res.body(), "");
        }
    }
}

}  // namespace
}  // namespace lirvano
