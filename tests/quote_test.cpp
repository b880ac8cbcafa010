#include <gtest/gtest.h>

#include "text/quote.hpp"

namespace lirvano {
namespace {

struct quoteCase {
    const char* name;
    std::string text;
    std::string quoted;
};

// Test names and failure messages show the case's name instead of its bytes.
void PrintTo(const quoteCase& c, std::ostream* os) { *os << c.name; }

class QuoteTest : public testing::TestWithParam<quoteCase> {};

TEST_P(QuoteTest, Quotes) { EXPECT_EQ(quoteQ(GetParam().text), GetParam().quoted); }

INSTANTIATE_TEST_SUITE_P(
    Texts, QuoteTest,
    testing::Values(
        quoteCase{"Empty", "", R"("")"},
        quoteCase{"Plain", "keya", R"("keya")"},
        quoteCase{"AsciiPunctuation", " !#$%&'()*+,-./:;<=>?@[]^_`{|}~", R"(" !#$%&'()*+,-./:;<=>?@[]^_`{|}~")"},
        quoteCase{"QuoteAndBackslash", "a\"b\\c", R"("a\"b\\c")"},
        quoteCase{"ShortEscapes", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        quoteCase{"OtherControls", std::string("\x00\x01\x1b\x1f", 4), R"("\x00\x01\x1b\x1f")"},
        quoteCase{"Del", "\x7f", R"("\x7f")"},
        quoteCase{"C1Control", "\xc2\x85", R"("\u0085")"},
        quoteCase{"InvalidBytes", "a\xff\xfe" "b", R"("a\xff\xfeb")"},
        quoteCase{"TruncatedSequence", "\xe2\x8f", R"("\xe2\x8f")"},
        quoteCase{"Overlong", "\xc0\xaf", R"("\xc0\xaf")"},
        quoteCase{"EncodedSurrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
        quoteCase{"AboveMaximum", "\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
        quoteCase{"ReplacementCharacterKept", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
        quoteCase{"NoBreakSpace", "\xc2\xa0", R"("\u00a0")"},
        quoteCase{"SoftHyphen", "\xc2\xad", R"("\u00ad")"},
        quoteCase{"ZeroWidthSpace", "\xe2\x80\x8b", R"("\u200b")"},
        quoteCase{"LineSeparator", "\xe2\x80\xa8", R"("\u2028")"},
        quoteCase{"ByteOrderMark", "\xef\xbb\xbf", R"("\ufeff")"},
        quoteCase{"PrivateUse", "\xee\x80\x80", R"("\ue000")"},
        quoteCase{"UnassignedBmp", "\xcd\xb8", R"("\u0378")"},
        quoteCase{"UnassignedAstral", "\xf0\xbf\xbf\xbf", R"("\U0003ffff")"},  // U+3FFFF
        quoteCase{"AstralFormat", "\xf3\xa0\x80\x81", R"("\U000e0001")"},      // LANGUAGE TAG
        quoteCase{"LastCodePoint", "\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
        quoteCase{"ReturnSymbolKept", "halo\xe2\x8f\x8e" "dunia", "\"halo\xe2\x8f\x8e" "dunia\""},
        quoteCase{"EmojiKept", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
        quoteCase{"LettersAndMarksKept", "\xc3\xa9\x65\xcc\x81\xe4\xb8\xad", "\"\xc3\xa9\x65\xcc\x81\xe4\xb8\xad\""},
        quoteCase{"CjkExtensionKept", "\xf0\xa0\x80\x80", "\"\xf0\xa0\x80\x80\""}),  // U+20000
    [](const testing::TestParamInfo<quoteCase>& info) { return std::string(info.param.name); });

TEST(PrintableRune, RangeEdges) {
    EXPECT_FALSE(printableRune(0x1F));
    EXPECT_TRUE(printableRune(0x20));
    EXPECT_TRUE(printableRune(0x7E));
    EXPECT_FALSE(printableRune(0x7F));
    EXPECT_FALSE(printableRune(0xA0));
    EXPECT_TRUE(printableRune(0xA1));
    EXPECT_TRUE(printableRune(0xAC));
    EXPECT_FALSE(printableRune(0xAD));
    EXPECT_TRUE(printableRune(0xAE));
    EXPECT_FALSE(printableRune(0x3000));  // ideographic space
    EXPECT_TRUE(printableRune(0x1F600));
    EXPECT_FALSE(printableRune(0x10FFFF));
}

TEST(HexQ, LowerCaseWithoutLeadingZeros) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0x0"}, {8, "0x8"}, {0x41, "0x41"}, {160, "0xa0"}, {0xFFFF, "0xffff"},
        {0x10000, "0x10000"}, {0xFFFFFFFFFFFFFFFFull, "0xffffffffffffffff"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(hexQ(value), text) << value;
}

}  // namespace
}  // namespace lirvano
