/*
 * Checks the HTML page that renderPairPage builds from a PIN, a token and a list of base URLs, and
 * the small JSON state beside it. Most tests render through page(), cut a piece out of the
 * document with between() and compare it with exact text. The QR image is checked twice: against a
 * PNG rebuilt with the project's own encoder, and by reading the picture back with zbar. The rest
 * covers refused input and rendering from several threads.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "text/base64.hpp"
#include "http/pair_page.hpp"
#include "text/png.hpp"
#include "text/qr.hpp"
#include "zbar_reader.hpp"

namespace {

using lirvano::renderPairPage;

// The order matters: the first base goes into the QR symbol, while both are listed as text on the
// page.
const std::vector<std::string> twoBases = {"http://192.168.1.20:8765", "http://10.0.0.7:8765"};
// Not an arbitrary value: the image test needs a token whose PNG has a '+' in its Base64 and stops
// if a new one has none.
const std::string token = "5f0c9a7e1b2d4c6e8f0a1b3c5d7e9f01";

std::string page(std::string_view pin, const std::vector<std::string>& bases = twoBases) {
    // The helper returns a value, so it can't use ASSERT. A failed render is recorded as a test
    // failure and yields an empty string, and the caller's own checks go on with that.
    auto rendered = renderPairPage(pin, token, bases);
    EXPECT_TRUE(rendered.ok()) << rendered.error().message();
    return rendered.ok() ? *rendered : std::string();
}

// Takes the first match of open and the first close after it. A missing open gives a marker text
// that shows up in the failed comparison. A missing close gives the rest of the document, because
// substr cuts the oversized count at the end.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
    const auto start = text.find(open);
    if (start == std::string::npos) return "<missing " + open + ">";
    const auto end = text.find(close, start + open.size());
    return text.substr(start + open.size(), end - start - open.size());
}

std::string shownPin(const std::string& document) { return between(document, "<div class=\"pin\">", "</div>"); }

std::string imageSource(const std::string& document) { return between(document, "<img src=\"", "\""); }

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text isn't replaced again. The searched text must not be empty, or the loop would not end.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// What a browser reads back from the attribute: the page writes no other reference there.
std::string attributeValue(const std::string& raw) { return replaceAll(raw, "&#43;", "+"); }

TEST(PairPage, TemplateIsPrepared) { EXPECT_FALSE(lirvano::prepareTemplate()); }

TEST(PairPage, PinIsEscapedForElementText) {
    // The NUL case passes its length of 5, since a plain literal would end at the NUL, and it is
    // split so that "\0" and "34" don't merge into one octal escape. The page shows U+FFFD in its
    // place. "&lt;" becomes "&amp;lt;": input that already looks escaped is escaped again, so the
    // reader sees what was passed in.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"123456", "123456"},
        {"<b>", "&lt;b&gt;"},
        {"a&b", "a&amp;b"},
        {"\"'", "&#34;&#39;"},
        {"1+2", "1&#43;2"},
        {std::string("12\0" "34", 5), "12\xEF\xBF\xBD" "34"},
        {"&lt;", "&amp;lt;"},
        {"sandi rahasia \xE2\x80\x94 ok", "sandi rahasia \xE2\x80\x94 ok"},
    };
    for (const auto& [pin, shown] : cases) EXPECT_EQ(shownPin(page(pin)), shown) << pin;
}

TEST(PairPage, BaseUrlsAreEscapedForElementText) {
    const std::string document = page("123456", {"http://a&b<c>:1", "http://x+y:2"});
    EXPECT_NE(document.find("<code>http://a&amp;b&lt;c&gt;:1</code><br>"), std::string::npos);
    EXPECT_NE(document.find("<code>http://x&#43;y:2</code><br>"), std::string::npos);
}

TEST(PairPage, ImageIsADataUrlOfTheLevelMSymbolWithPlusAsAReference) {
    const std::string pin = "123456";
    const std::string source = imageSource(page(pin));
    // Repeats the expected steps by hand: the first base plus "/#t=" and the token, level M, a PNG
    // made with 512, then Base64. A change to any of these in the page shows up as a different
    // string.
    auto code = lirvano::qrEncode(twoBases[0] + "/#t=" + token, lirvano::qrLevel::M);
    ASSERT_TRUE(code.ok());
    auto png = lirvano::qrPng(*code, 512);
    ASSERT_TRUE(png.ok());
    const std::string base64 = lirvano::base64Encode(*png);
    // Without a '+' in the expected data the next two checks would pass even if the page left that
    // character unescaped.
    ASSERT_NE(base64.find('+'), std::string::npos) << "pick a token whose image has a '+' in its Base64";
    EXPECT_EQ(source.find('+'), std::string::npos);
    EXPECT_EQ(attributeValue(source), "data:image/png;base64," + base64);
}

// The phone URL in the symbol carries the one-time token in its fragment, never the PIN;
// the listed base URLs carry neither.
TEST(PairPage, ZbarReadsTheFirstPhoneUrlFromTheImage) {
    SKIP_WITHOUT_ZBAR();
    const std::string prefix = "data:image/png;base64,";
    const std::string source = attributeValue(imageSource(page("482913")));
    // This is a starts-with test. It has to stop the test on failure, since substr below throws
    // when the source is shorter than the prefix.
    ASSERT_EQ(source.rfind(prefix, 0), 0u);
    std::string png;
    // The position of a character in this string is its six-bit value. Decoding here by hand keeps
    // the check independent of base64Encode.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    unsigned bits = 0;
    int count = 0;
    for (char c : source.substr(prefix.size())) {
        if (c == '=') break;
        bits = bits << 6 | static_cast<unsigned>(alphabet.find(c));
        // A byte is taken out once eight bits have gathered. The count runs 6, 12 (byte, 4 left),
        // 10 (byte, 2 left), 8 (byte, 0 left), so four characters give three bytes. Bits already
        // used are shifted up and masked off by 0xFF.
        if ((count += 6) >= 8) png += static_cast<char>((bits >> (count -= 8)) & 0xFF);
    }
    EXPECT_EQ(zbar::decodePng(png), "http://192.168.1.20:8765/#t=" + token);
}

TEST(PairPage, ShowsItsTextsInOrder) {
    const std::string document = page("482913");
    EXPECT_EQ(document.rfind("<!doctype html", 0), 0u);
    const std::vector<std::string> inOrder = {
        "<html lang=\"id\">",
        "<meta charset=\"utf-8\">",
        "<title>Lirvano \xE2\x80\x94 pasangkan HP</title>",
        "<style>",
        "</style>",
        ">Pindai dengan kamera HP</h1>",
        ">HP dan komputer harus terhubung ke WiFi yang sama.</p>",
        "<img src=\"data:image/png;base64,",
        "alt=\"QR\">",
        ">PIN</div>",
        ">482913</div>",
        ">Atau ketik di browser HP:<br>",
        "<code>http://192.168.1.20:8765</code><br>",
        "<code>http://10.0.0.7:8765</code><br>",
        "</html>",
    };
    // The search position moves past each match, so a text that is present but stands too early
    // counts as missing.
    std::size_t at = 0;
    for (const auto& text : inOrder) {
        const auto found = document.find(text, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << text;
        at = found + text.size();
    }
    // One script, the page's own fixed text: nothing rendered into the page reaches it.
    const auto script = document.find("<script>");
    // Stops here when there is no script, because npos + 1 would wrap to 0 and the next search
    // would start at the top.
    ASSERT_NE(script, std::string::npos);
    EXPECT_EQ(document.find("<script", script + 1), std::string::npos) << "one script only";
    const std::string code = between(document, "<script>", "</script>");
    for (const char* rendered : {"482913", "192.168.1.20", "10.0.0.7"})
        EXPECT_EQ(code.find(rendered), std::string::npos) << rendered;
    EXPECT_EQ(between(page("1"), "<script>", "</script>"), code) << "the script is the same for every PIN";
    EXPECT_EQ(document.find("?pin=482913"), std::string::npos) << "base URLs are listed without the PIN";
    EXPECT_EQ(document.find(token), std::string::npos) << "the token is in the image alone";
}

TEST(PairPage, StateListsThePinAndThePhonesAsJson) {
    // [pin, phones, JSON]
    const std::vector<std::tuple<std::string, std::vector<std::string>, std::string>> cases = {
        {"482913", {}, R"({"phones":[],"pin":"482913"})"},
        {"ab7Z", {"127.0.0.1"}, R"({"phones":["127.0.0.1"],"pin":"ab7Z"})"},
        {"1", {"10.0.0.5", "fe80::1"}, R"({"phones":["10.0.0.5","fe80::1"],"pin":"1"})"},
        {"<\"&", {"a\"b"}, R"({"phones":["a\"b"],"pin":"\u003c\"\u0026"})"},
    };
    for (const auto& [pin, phones, json] : cases) EXPECT_EQ(lirvano::pairStateJson(pin, phones), json) << pin;
}

TEST(PairPage, CarriesItsStyles) {
    const std::string style = between(page("1"), "<style>", "</style>");
    // The first two literals have no comma between them and join into one rule. Rules are looked
    // up as plain substrings, so a change in spacing alone fails the test.
    for (const char* rule : {
             "body{margin:0;min-height:100vh;display:grid;place-items:center;background:#0f1115;color:#e8eaf0;"
             "font:16px system-ui,sans-serif}",
             ".card{text-align:center;padding:32px 40px;background:#181b22;border-radius:20px;max-width:460px}",
             "h1{font-size:22px;margin:0 0 4px}",
             ".muted{color:#8b91a1;font-size:14px;line-height:1.5}",
             ".note{margin:0 0 20px}",
             ".label{margin:20px 0 0}",
             "img{width:300px;height:300px;background:#fff;padding:12px;border-radius:12px}",
             ".pin{font:600 40px ui-monospace,monospace;letter-spacing:.25em;margin:8px 0 4px}",
             "code{background:#232733;padding:2px 6px;border-radius:6px;word-break:break-all}",
         })
        EXPECT_NE(style.find(rule), std::string::npos) << rule;
}

TEST(PairPage, ReportsTheEncodersErrorForAUrlTooLongForLevelM) {
    // The URL has 24 characters of base, 4 of "/#t=" and 2401 of token, 2429 in all. In byte mode
    // the largest QR symbol holds 2331 at level M.
    auto rendered = renderPairPage("123456", std::string(2400, '9') + "x", twoBases);
    ASSERT_FALSE(rendered.ok());
    EXPECT_EQ(rendered.error().message(), "content too long to encode");
}

// The symbol is built from the first base, so an empty list leaves no URL to encode.
TEST(PairPage, RefusesAnEmptyListOfBases) { EXPECT_FALSE(renderPairPage("123456", token, {}).ok()); }

TEST(PairPage, ThePairingUrlCarriesTheTokenInItsFragment) {
    // The base comes without a trailing slash, as the slash is added here. Browsers don't send the
    // fragment to the server, so the token stays out of the request line.
    EXPECT_EQ(lirvano::pairingURL("http://10.0.0.7:8765", "ab12"), "http://10.0.0.7:8765/#t=ab12");
}

// Requests may fill the one prepared template at the same time.
TEST(PairPage, RendersFromSeveralThreadsAlike) {
    const std::string expected = page("123456");
    // Sized before the threads start and not resized afterwards, so the captured references stay
    // valid and each thread writes to an element of its own. The results are read only after the
    // joins.
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) threads.emplace_back([&result] { result = page("123456"); });
    for (auto& t : threads) t.join();
    for (const auto& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
