/*
 * Compares the text of bannerText() with expected literals: as a whole where no QR code is drawn,
 * and row by row where one stands between the addresses and the closing line. For the second kind
 * lines() cuts the banner at its line feeds, so the tests rely on fixed row numbers and on
 * counting back from the end. The dash and the block characters are spelled as UTF-8 bytes. A
 * change of wording, spacing or row order in the banner has to be repeated in these literals.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "app/banner.hpp"

namespace lirvano {
namespace {

const std::string token = "0123456789abcdef0123456789abcdef";

// Gives the rows without their line feeds: "a\n\nb\n" becomes "a", "", "b". Text after the last
// line feed would be dropped, so the expectation below reports it instead of letting it vanish.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        out.push_back(text.substr(start, nl - start));
    }
    EXPECT_EQ(start, text.size()) << "the banner ends with a line feed";
    return out;
}

TEST(Banner, HeaderLinesByteForByte) {
    const std::string text =
        bannerText("Nada uji (arpeggio C-E-G-C)", true, "123456", token, {"http://192.168.1.20:8765"});
    // The printed address carries the PIN; the token is not part of the expected head.
    const std::string head =
        "\n"
        "  Lirvano 0.2.0 \xE2\x80\x94 speaker, keyboard & touchpad HP untuk PC\n"
        "  Sumber : Nada uji (arpeggio C-E-G-C)\n"
        "  Input  : keyboard & touchpad dari HP AKTIF (jangan bagikan PIN)\n"
        "  PIN    : 123456\n"
        "  Buka di HP: http://192.168.1.20:8765/?pin=123456\n"
        "\n";
    ASSERT_EQ(text.substr(0, head.size()), head);
    const std::string tail = "  Tekan Ctrl+C untuk berhenti.\n\n";
    ASSERT_GE(text.size(), head.size() + tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(Banner, QrBlockBetweenUrlsAndClosingLine) {
    const auto all =
        lines(bannerText("x", false, "1", token, {"http://10.0.0.2:8765", "http://172.16.0.1:8765"}));
    // title block: "", title, Sumber, Input, PIN, two URL lines, "" then the QR block.
    ASSERT_GT(all.size(), 10u);
    EXPECT_EQ(all[3], "  Input  : mati");
    EXPECT_EQ(all[5], "  Buka di HP: http://10.0.0.2:8765/?pin=1");
    EXPECT_EQ(all[6], "  atau      : http://172.16.0.1:8765/?pin=1");
    EXPECT_EQ(all[7], "");
    const std::size_t qrFirst = 8;
    // Counted from the end because the number of QR rows depends on the version of the code.
    const std::size_t qrLast = all.size() - 3;  // then "  Tekan Ctrl+C ..." and ""
    EXPECT_EQ(all[all.size() - 2], "  Tekan Ctrl+C untuk berhenti.");
    EXPECT_EQ(all.back(), "");
    // Indented by two spaces like the text; every character after is 3 bytes of UTF-8.
    for (std::size_t i = qrFirst; i <= qrLast; ++i) EXPECT_TRUE(all[i].starts_with("  ")) << i;
    // Widths are in characters, so the two spaces go first and the rest is divided by three: 2 +
    // 41 * 3 = 125 bytes give 41.
    const std::size_t width = (all[qrFirst].size() - 2) / 3;
    EXPECT_EQ(width, 33u + 8);  // the 55 bytes of "http://10.0.0.2:8765/#t=" and the token: version 4 at level L
    // The light border is four modules deep. Two module rows share one text row, so it fills the
    // first two rows; 41 is odd, so the last row has just its upper half.
    std::string lightRow, topHalfRow;
    for (std::size_t i = 0; i < width; ++i) lightRow += "\xE2\x96\x88", topHalfRow += "\xE2\x96\x80";
    EXPECT_EQ(all[qrFirst], "  " + lightRow);
    EXPECT_EQ(all[qrFirst + 1], "  " + lightRow);
    EXPECT_EQ(all[qrLast], "  " + topHalfRow);
    EXPECT_EQ(qrLast - qrFirst + 1, (width + 1) / 2);
}

TEST(Banner, NoAddressEndsWithTheWarningAndTheClosingLine) {
    const std::string text = bannerText("s", true, "<&>", token, {});
    EXPECT_EQ(text,
              "\n  Lirvano 0.2.0 \xE2\x80\x94 speaker, keyboard & touchpad HP untuk PC\n"
              "  Sumber : s\n"
              "  Input  : keyboard & touchpad dari HP AKTIF (jangan bagikan PIN)\n"
              "  PIN    : <&>\n"
              "  ! Tidak menemukan alamat WiFi/LAN. Pastikan laptop terhubung ke jaringan.\n"
              "  Tekan Ctrl+C untuk berhenti.\n"
              "\n");
}

// In colour every line of the code is white on black from its first module to its last, the
// indent and the line feed in the console's own colours: it reads on a light theme too.
TEST(Banner, QrInColourIsWhiteOnBlackInsideItsIndent) {
    const auto plain = lines(bannerText("x", false, "1", token, {"http://10.0.0.2:8765"}));
    const auto coloured = lines(bannerText("x", false, "1", token, {"http://10.0.0.2:8765"}, {}, true));
    ASSERT_EQ(plain.size(), coloured.size());
    std::size_t rows = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        // Rows that are equal in both banners are passed over, so colour that leaked into a text
        // row would fail the comparison below or the count at the end.
        if (plain[i] == coloured[i]) continue;
        ++rows;
        EXPECT_EQ(coloured[i], "  \x1b[97;40m" + plain[i].substr(2) + "\x1b[0m") << i;
    }
    EXPECT_EQ(rows, (33u + 8 + 1) / 2) << "every row of the code, nothing else";  // version 4
}

TEST(Banner, UnencodableUrlLeavesOutTheQrBlock) {
    // The token of 3000 bytes alone is beyond the 2953 bytes a QR code can hold at most. The blank
    // row before the code goes with it, which leaves eight rows.
    const std::string pin(3000, '7');
    const auto all = lines(bannerText("s", true, pin, std::string(3000, 'a'), {"http://10.0.0.2:1"}));
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(all[5], "  Buka di HP: http://10.0.0.2:1/?pin=" + pin);
    EXPECT_EQ(all[6], "  Tekan Ctrl+C untuk berhenti.");
    EXPECT_EQ(all[7], "");
}

TEST(Banner, InputPathLineBelowTheInputState) {
    struct pathCase {
        bool inputOn;
        std::string path;
        std::string inputLines;
    };
    // An empty path leaves out the whole Jalur row, not just its value.
    const std::vector<pathCase> cases = {
        {true, "Wayland (sway)",
         "  Input  : keyboard & touchpad dari HP AKTIF (jangan bagikan PIN)\n  Jalur  : Wayland (sway)\n"},
        {true, "X11", "  Input  : keyboard & touchpad dari HP AKTIF (jangan bagikan PIN)\n  Jalur  : X11\n"},
        {false, "tidak ada yang sampai ke jendela Wayland (GNOME)",
         "  Input  : mati\n  Jalur  : tidak ada yang sampai ke jendela Wayland (GNOME)\n"},
        {true, "", "  Input  : keyboard & touchpad dari HP AKTIF (jangan bagikan PIN)\n"},
    };
    for (const pathCase& c : cases) {
        EXPECT_EQ(bannerText("s", c.inputOn, "1", {}, {}, c.path),
                  "\n  Lirvano 0.2.0 \xE2\x80\x94 speaker, keyboard & touchpad HP untuk PC\n"
                  "  Sumber : s\n" +
                      c.inputLines +
                      "  PIN    : 1\n"
                      "  ! Tidak menemukan alamat WiFi/LAN. Pastikan laptop terhubung ke jaringan.\n"
                      "  Tekan Ctrl+C untuk berhenti.\n"
                      "\n")
            << c.path;
    }
}

}  // namespace
}  // namespace lirvano
