// The encoder is judged only by an independent decoder (zbarimg): whatever the symbol looks
// like, it must read back as the content. The size checks use the byte capacities of the
// standard's table, not the encoder's own arithmetic.
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "text/png.hpp"
#include "text/qr.hpp"
#include "zbar_reader.hpp"

namespace lirvano {
// Names the level in test names and messages instead of its bytes.
inline void PrintTo(qrLevel level, std::ostream* out) {
    static constexpr const char* names[] = {"L", "M", "Q", "H"};
    *out << names[static_cast<int>(level)];
}
}  // namespace lirvano

namespace {

using lirvano::qrCode;
using lirvano::qrConsoleText;
using lirvano::qrEncode;
using lirvano::qrLevel;

const char* levelName(qrLevel level) {
    switch (level) {
        case qrLevel::L: return "L";
        case qrLevel::M: return "M";
        case qrLevel::Q: return "Q";
        case qrLevel::H: return "H";
    }
    return "?";
}

// Printable text that needs byte mode (lower case), of exactly the given length.
std::string urlLike(std::size_t length) {
    std::string text = "http://192.168.1.20:8765/?pin=";
    for (std::size_t i = 0; text.size() < length; ++i) text += "abcdefghijklmnopqrstuvwxyz-0123456789/"[i % 38];
    text.resize(length);
    return text;
}

// At scale 3 or more zbarimg reads every version reliably.
std::optional<std::string> readBack(const qrCode& code, int scale = 3) {
    auto png = lirvano::qrPng(code, (code.size + 8) * scale);
    if (!png) return std::nullopt;
    return zbar::decodePng(*png);
}

// ISO/IEC 18004 Table 7, byte mode, versions 1..40.
constexpr std::array<int, 40> byteCapacityL = {
    17,   32,   53,   78,   106,  134,  154,  192,  230,  271,  321,  367,  425,  458,
    520,  586,  644,  718,  792,  858,  929,  1003, 1091, 1171, 1273, 1367, 1465, 1528,
    1628, 1732, 1840, 1952, 2068, 2188, 2303, 2431, 2563, 2699, 2809, 2953};
constexpr std::array<int, 40> byteCapacityM = {
    14,   26,   42,   62,   84,   106,  122,  152,  180,  213,  251,  287,  331,  362,
    412,  450,  504,  560,  624,  666,  711,  779,  857,  911,  997,  1059, 1125, 1190,
    1264, 1370, 1452, 1538, 1628, 1722, 1809, 1911, 1989, 2099, 2213, 2331};
constexpr std::array<int, 40> byteCapacityQ = {
    11,  20,  32,  46,  60,  74,  86,  108, 130, 151,  177,  203,  241,  258,
    292, 322, 364, 394, 442, 482, 509, 565, 611, 661,  715,  751,  805,  868,
    908, 982, 1030, 1112, 1168, 1228, 1283, 1351, 1423, 1499, 1579, 1663};
constexpr std::array<int, 40> byteCapacityH = {
    7,   14,  24,  34,  44,  58,  64,  84,  98,  119, 137, 155, 177,  194,
    220, 250, 280, 310, 338, 382, 403, 439, 461, 511, 535, 593, 625,  658,
    698, 742, 790, 842, 898, 958, 983, 1051, 1093, 1139, 1219, 1273};

const std::array<int, 40>& byteCapacity(qrLevel level) {
    switch (level) {
        case qrLevel::L: return byteCapacityL;
        case qrLevel::M: return byteCapacityM;
        case qrLevel::Q: return byteCapacityQ;
        case qrLevel::H: return byteCapacityH;
    }
    return byteCapacityL;
}

struct contentCase {
    std::string content;
    qrLevel level;
};

TEST(QrEncode, ZbarReadsBackUrlsAndLengths) {
    SKIP_WITHOUT_ZBAR();
    const std::vector<contentCase> cases = {
        {"http://192.168.1.20:8765/?pin=123456", qrLevel::L},
        {"http://192.168.1.20:8765/?pin=123456", qrLevel::M},
        {"http://10.0.0.2:9000/?pin=000001", qrLevel::L},
        {"http://172.31.255.254:65535/?pin=<&\"'+ x>", qrLevel::M},
        {"a", qrLevel::L},
        {"a", qrLevel::M},
        {"http://192.168.100.200:8765/?pin=" + std::string(200, '7'), qrLevel::M},
        {urlLike(17), qrLevel::L},   // version 1 full
        {urlLike(18), qrLevel::L},   // version 2
        {urlLike(271), qrLevel::L},  // last with an 8-bit count
        {urlLike(272), qrLevel::L},  // first with a 16-bit count
        {urlLike(213), qrLevel::M},
        {urlLike(214), qrLevel::M},
        {urlLike(1000), qrLevel::L},
        {urlLike(1000), qrLevel::M},
        {urlLike(2953), qrLevel::L},  // the longest at L
        {urlLike(2331), qrLevel::M},  // the longest at M
        {"Kamera HP \xE2\x80\x94 \xC3\xA9t\xC3\xA9", qrLevel::M},  // UTF-8 bytes pass as they are
        {"0123456789012345678901234567890123456789", qrLevel::L},  // digits only
        {"HTTP://192.168.1.20:8765/?PIN=123456", qrLevel::M},      // upper case and URL signs only
        {urlLike(60), qrLevel::Q},
        {urlLike(60), qrLevel::H},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(levelName(c.level)) + " length " + std::to_string(c.content.size()));
        auto code = qrEncode(c.content, c.level);
        ASSERT_TRUE(code.ok()) << code.error().message();
        EXPECT_EQ(readBack(*code), c.content);
    }
}

class QrEveryVersion : public testing::TestWithParam<qrLevel> {};

// Each version at its capacity (so every block layout and alignment grid is read back), and
// one byte more moves to the next version or, after 40, fails.
TEST_P(QrEveryVersion, HoldsItsCapacityInTheSmallestVersion) {
    const qrLevel level = GetParam();
    const auto& capacity = byteCapacity(level);
    for (int version = 1; version <= 40; ++version) {
        SCOPED_TRACE("version " + std::to_string(version));
        const auto full = static_cast<std::size_t>(capacity[static_cast<std::size_t>(version - 1)]);
        auto code = qrEncode(urlLike(full), level);
        ASSERT_TRUE(code.ok()) << code.error().message();
        EXPECT_EQ(code->version, version);
        EXPECT_EQ(code->size, 17 + 4 * version);
        EXPECT_EQ(code->dark.size(), static_cast<std::size_t>(code->size * code->size));
        auto larger = qrEncode(urlLike(full + 1), level);
        if (version < 40) {
            ASSERT_TRUE(larger.ok());
            EXPECT_EQ(larger->version, version + 1);
        } else {
            ASSERT_FALSE(larger.ok());
            EXPECT_EQ(larger.error().message(), "content too long to encode");
        }
        if (zbar::available()) {
            EXPECT_EQ(readBack(*code), urlLike(full));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, QrEveryVersion, testing::Values(qrLevel::L, qrLevel::M, qrLevel::Q, qrLevel::H),
                         [](const auto& info) { return std::string(levelName(info.param)); });

TEST(QrEncode, OneByteOverTheLongestIsTooLong) {
    const std::vector<std::pair<qrLevel, std::size_t>> limits = {{qrLevel::L, 2953}, {qrLevel::M, 2331}};
    for (const auto& [level, longest] : limits) {
        SCOPED_TRACE(levelName(level));
        EXPECT_TRUE(qrEncode(urlLike(longest), level).ok());
        auto tooLong = qrEncode(urlLike(longest + 1), level);
        ASSERT_FALSE(tooLong.ok());
        EXPECT_EQ(tooLong.error().message(), "content too long to encode");
    }
}

// zbarimg finds the mask in the format information, so a wrong pattern, a wrong format word
// or a wrong version word makes the symbol unreadable.
TEST(QrEncode, ZbarReadsEveryMaskPattern) {
    SKIP_WITHOUT_ZBAR();
    for (const std::string& content : {urlLike(36), urlLike(400)}) {  // version 3, and 14 with version words
        for (qrLevel level : {qrLevel::L, qrLevel::M, qrLevel::Q, qrLevel::H}) {
            for (int mask = 0; mask < 8; ++mask) {
                SCOPED_TRACE(std::string(levelName(level)) + " mask " + std::to_string(mask) + " length " +
                             std::to_string(content.size()));
                auto code = qrEncode(content, level, mask);
                ASSERT_TRUE(code.ok());
                EXPECT_EQ(code->mask, mask);
                EXPECT_EQ(readBack(*code), content);
            }
        }
    }
}

// Version 1 places codeword k (k < 9) as a 2 x 4 module block: three blocks up the columns
// 19-20 from the bottom, three down the columns 17-18, then up the columns 15-16.
void destroyCodewords(qrCode& code, int count) {
    const auto flipBlock = [&](int left, int top) {
        for (int y = top; y < top + 4; ++y)
            for (int x = left; x < left + 2; ++x) code.dark[static_cast<std::size_t>(y * code.size + x)].flip();
    };
    for (int k = 0; k < count; ++k) {
        if (k < 3) flipBlock(19, 17 - 4 * k);
        else if (k < 6) flipBlock(17, 9 + 4 * (k - 3));
        else flipBlock(15, 17 - 4 * (k - 6));
    }
}

// A decoder corrects as many wrong codewords as the level promises only if every error
// correction codeword is exact, so this pins the Reed-Solomon arithmetic down; one codeword
// more must defeat it.
TEST(QrEncode, ZbarCorrectsExactlyTheDamageTheLevelPromises) {
    SKIP_WITHOUT_ZBAR();
    struct damageCase {
        qrLevel level;
        std::string content;  // fills version 1
        int correctable;      // ISO/IEC 18004 Table 9, version 1
    };
    for (const auto& c : {damageCase{qrLevel::H, "pin=123", 8}, damageCase{qrLevel::Q, "pin=1234567", 6}}) {
        SCOPED_TRACE(levelName(c.level));
        auto code = qrEncode(c.content, c.level);
        ASSERT_TRUE(code.ok());
        ASSERT_EQ(code->version, 1);
        qrCode damaged = *code;
        destroyCodewords(damaged, c.correctable);
        EXPECT_EQ(readBack(damaged, 4), c.content);
        damaged = *code;
        destroyCodewords(damaged, c.correctable + 1);
        EXPECT_EQ(readBack(damaged, 4), std::nullopt);
    }
}

TEST(QrEncode, RejectsAMaskOutOfRange) {
    EXPECT_FALSE(qrEncode("x", qrLevel::L, 8).ok());
    EXPECT_FALSE(qrEncode("x", qrLevel::L, -2).ok());
}

// ---- the console block ---------------------------------------------------------------------

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "text after the last line feed";
    return lines;
}

// The block's characters, each one UTF-8 sequence.
std::vector<std::string> characters(const std::string& line) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < line.size();) {
        const auto lead = static_cast<unsigned char>(line[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        out.push_back(line.substr(i, length));
        i += length;
    }
    return out;
}

constexpr const char* fullBlock = "\u2588";
constexpr const char* upperHalf = "\u2580";
constexpr const char* lowerHalf = "\u2584";

// Turns the block back into modules, quiet zone included: the block shows light modules in
// the text colour, so a full block is two light modules and a space two dark ones.
qrCode modulesOfBlock(const std::vector<std::string>& lines, int n) {
    qrCode code;
    code.size = n;
    code.dark.assign(static_cast<std::size_t>(n * n), false);
    for (int k = 0; k < static_cast<int>(lines.size()); ++k) {
        const auto chars = characters(lines[static_cast<std::size_t>(k)]);
        for (int x = 0; x < n && x < static_cast<int>(chars.size()); ++x) {
            const std::string& c = chars[static_cast<std::size_t>(x)];
            const bool topDark = c == " " || c == lowerHalf;
            const bool bottomDark = c == " " || c == upperHalf;
            EXPECT_TRUE(c == " " || c == fullBlock || c == upperHalf || c == lowerHalf) << "character " << c;
            code.dark[static_cast<std::size_t>(2 * k * n + x)] = topDark;
            if (2 * k + 1 < n) code.dark[static_cast<std::size_t>((2 * k + 1) * n + x)] = bottomDark;
        }
    }
    return code;
}

TEST(QrConsole, BlockHasTheShapeOfTheSymbolWithItsQuietZone) {
    for (const auto& content : {std::string("http://192.168.1.20:8765/?pin=123456"), urlLike(17), urlLike(500)}) {
        auto code = qrEncode(content, qrLevel::L);
        ASSERT_TRUE(code.ok());
        const int n = code->size + 8;
        SCOPED_TRACE("N = " + std::to_string(n));
        ASSERT_EQ(n % 2, 1);
        const auto lines = splitLines(qrConsoleText(*code));
        ASSERT_EQ(lines.size(), static_cast<std::size_t>((n + 1) / 2));
        for (const auto& line : lines) EXPECT_EQ(characters(line).size(), static_cast<std::size_t>(n));
        for (std::size_t k : {std::size_t{0}, std::size_t{1}})
            for (const auto& c : characters(lines[k])) EXPECT_EQ(c, fullBlock) << "line " << k;
        for (const auto& c : characters(lines.back())) EXPECT_EQ(c, upperHalf) << "last line";
    }
}

TEST(QrConsole, BlockShowsEveryModule) {
    auto code = qrEncode("http://192.168.1.20:8765/?pin=123456", qrLevel::L);
    ASSERT_TRUE(code.ok());
    const int n = code->size + 8;
    const qrCode shown = modulesOfBlock(splitLines(qrConsoleText(*code)), n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const bool inSymbol = x >= 4 && y >= 4 && x < n - 4 && y < n - 4;
            const bool expected = inSymbol && code->isDark(x - 4, y - 4);
            ASSERT_EQ(shown.isDark(x, y), expected) << "module " << x << "," << y;
        }
}

TEST(QrConsole, ZbarReadsTheBlockRedrawnAsAnImage) {
    SKIP_WITHOUT_ZBAR();
    for (const auto& content : {std::string("http://192.168.1.20:8765/?pin=123456"), urlLike(300)}) {
        auto code = qrEncode(content, qrLevel::L);
        ASSERT_TRUE(code.ok());
        const qrCode shown = modulesOfBlock(splitLines(qrConsoleText(*code)), code->size + 8);
        EXPECT_EQ(readBack(shown, 4), content);
    }
}

}  // namespace
