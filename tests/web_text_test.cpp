#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "text/web_text.hpp"

namespace lirvano {
namespace {

TEST(WebText, HexDigitsOfEitherCaseAndNothingElse) {
    const std::string digits = "0123456789abcdefABCDEF";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        EXPECT_EQ(hexDigitValue(digits[i]), i < 16 ? static_cast<int>(i) : static_cast<int>(i) - 6) << digits[i];
    }
    for (const char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xC3'}) EXPECT_EQ(hexDigitValue(c), -1) << int(c);
    std::string out;
    appendHex(out, 0xE9, 4);
    appendHex(out, 0xABCDEF0123456789u, 16);
    EXPECT_EQ(out, "00e9abcdef0123456789");
}

TEST(WebText, DigitsAreAsciiOnly) {
    EXPECT_TRUE(isAsciiDigits("0123456789"));
    EXPECT_TRUE(isAsciiDigits(""));
    for (const char* text : {"12a", " 1", "1 ", "+1", "-1", "\xD9\xA1"}) EXPECT_FALSE(isAsciiDigits(text)) << text;
}

TEST(WebText, ControlBytesAreC0AndDel) {
    for (const char c : {'\0', '\t', '\n', '\x1F', '\x7F'}) EXPECT_TRUE(hasControlByte(std::string("a") + c)) << int(c);
    EXPECT_FALSE(hasControlByte(" ~\x80\xFF\xC3\xBC"));
    EXPECT_FALSE(hasControlByte(""));
}

TEST(WebText, SchemeIsALetterThenLettersDigitsPlusMinusDot) {
    const struct {
        const char* text;
        std::size_t length;
    } cases[] = {
        {"http://h", 5}, {"HTTP:x", 5}, {"a+b-c.9:", 8}, {"/a:b", 0},  {"9a:", 0},
        {":x", 0},       {"http", 0},   {"ht tp:", 0},   {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(schemeLength(c.text), c.length) << c.text;
}

TEST(WebText, PercentDecodingWithAndWithoutTheQueryRule) {
    const struct {
        const char* text;
        bool plusIsSpace;
        std::optional<std::string> decoded;
    } cases[] = {
        {"a%2Fb%2fc", false, "a/b/c"}, {"1+2", false, "1+2"},  {"1+2", true, "1 2"},
        {"%41%", false, std::nullopt}, {"%4", false, std::nullopt}, {"%zz", true, std::nullopt},
        {"%00", false, std::string(1, '\0')},
    };
    for (const auto& c : cases) EXPECT_EQ(percentDecode(c.text, c.plusIsSpace), c.decoded) << c.text;
}

TEST(WebText, PercentEncodingsKeepWhatTheirPlaceAllows) {
    EXPECT_EQ(escapePath("/a b/c?d#e/ü/$&+,:;=@-_.~!"), "/a%20b/c%3Fd%23e/%C3%BC/$&+,:;=@-_.~%21");
    std::string url;
    appendUrlNormalised(url, "http://h/a b?q=%41&r=ü#x[]!'()*\"<>\\^`{|}");
    EXPECT_EQ(url, "http://h/a%20b?q=%41&r=%C3%BC#x[]!'()*%22%3C%3E%5C%5E%60%7B%7C%7D");
}

TEST(WebText, TheTwoHtmlEscapingsDifferOnlyInPlusAndNul) {
    const std::string text = std::string("<a href=\"x\">&'+") + '\0' + "ü";
    std::string plain, strict;
    appendHtmlEscaped(plain, text);
    appendHtmlEscapedStrict(strict, text);
    EXPECT_EQ(plain, std::string("&lt;a href=&#34;x&#34;&gt;&amp;&#39;+") + '\0' + "ü");
    EXPECT_EQ(strict, "&lt;a href=&#34;x&#34;&gt;&amp;&#39;&#43;\xEF\xBF\xBDü");
}

}  // namespace
}  // namespace lirvano
