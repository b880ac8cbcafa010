// The PNG is read back by a small decoder written here on zlib's uncompress and crc32, so the
// file's structure is checked independently of the writer; natively zbarimg reads it too.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "text/png.hpp"
#include "text/qr.hpp"
#include "zbar_reader.hpp"

namespace {

struct decodedPng {
    std::uint32_t width = 0, height = 0;
    int bitDepth = 0, colourType = 0, interlace = 0;
    std::string palette;             // PLTE as stored: r, g, b per entry
    std::vector<std::uint8_t> index;  // palette index per pixel, row-major
    std::vector<std::string> chunkOrder;
};

std::uint32_t bigEndian(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}

// Reads a non-interlaced palette image with filter type 0 on every row; fails the test on any
// other structure, a bad CRC or data that does not inflate to exactly the image.
void decode(const std::string& png, decodedPng& out) {
    ASSERT_GE(png.size(), 8u);
    ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    std::string idat;
    for (std::size_t at = 8; at < png.size();) {
        ASSERT_LE(at + 12, png.size());
        const std::uint32_t length = bigEndian(png, at);
        ASSERT_LE(at + 12 + length, png.size());
        const std::string type = png.substr(at + 4, 4);
        const std::string data = png.substr(at + 8, length);
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(png.data() + at + 4), length + 4);
        EXPECT_EQ(bigEndian(png, at + 8 + length), static_cast<std::uint32_t>(crc)) << type << " CRC";
        out.chunkOrder.push_back(type);
        if (type == "IHDR") {
            ASSERT_EQ(length, 13u);
            out.width = bigEndian(data, 0);
            out.height = bigEndian(data, 4);
            out.bitDepth = static_cast<unsigned char>(data[8]);
            out.colourType = static_cast<unsigned char>(data[9]);
            EXPECT_EQ(data[10], 0) << "compression method";
            EXPECT_EQ(data[11], 0) << "filter method";
            out.interlace = static_cast<unsigned char>(data[12]);
        } else if (type == "PLTE") {
            out.palette = data;
        } else if (type == "IDAT") {
            idat += data;
        }
        at += 12 + length;
    }
    ASSERT_EQ(out.colourType, 3) << "palette image";
    ASSERT_TRUE(out.bitDepth == 1 || out.bitDepth == 8);
    ASSERT_EQ(out.interlace, 0);
    const std::size_t rowBytes = 1 + (static_cast<std::size_t>(out.width) * out.bitDepth + 7) / 8;
    std::vector<Bytef> raw(rowBytes * out.height + 1);  // one spare byte shows data beyond the image
    uLongf rawSize = static_cast<uLongf>(raw.size());
    ASSERT_EQ(uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef*>(idat.data()), static_cast<uLong>(idat.size())),
              Z_OK);
    ASSERT_EQ(rawSize, rowBytes * out.height);
    out.index.resize(static_cast<std::size_t>(out.width) * out.height);
    for (std::size_t y = 0; y < out.height; ++y) {
        const Bytef* row = raw.data() + y * rowBytes;
        ASSERT_EQ(row[0], 0) << "filter type of row " << y;
        for (std::size_t x = 0; x < out.width; ++x) {
            const std::uint8_t value = out.bitDepth == 8 ? row[1 + x] : (row[1 + x / 8] >> (7 - x % 8)) & 1;
            out.index[y * out.width + x] = value;
        }
    }
}

lirvano::qrCode phoneCode() {
    auto code = lirvano::qrEncode("http://192.168.1.20:8765/?pin=123456", lirvano::qrLevel::M);
    EXPECT_TRUE(code.ok());
    return *code;
}

TEST(QrPng, IsA512SquareWithAWhiteAndBlackPalette) {
    auto png = lirvano::qrPng(phoneCode(), 512);
    ASSERT_TRUE(png.ok()) << png.error().message();
    decodedPng image;
    ASSERT_NO_FATAL_FAILURE(decode(*png, image));
    EXPECT_EQ(image.width, 512u);
    EXPECT_EQ(image.height, 512u);
    EXPECT_EQ(image.palette, std::string("\xFF\xFF\xFF\x00\x00\x00", 6));
    const std::vector<std::string> order = {"IHDR", "PLTE", "IDAT", "IEND"};
    EXPECT_EQ(image.chunkOrder, order);
    for (std::uint8_t index : image.index) ASSERT_LE(index, 1);
}

// Pixel (x, y) shows module (x * N / pixels, y * N / pixels), N counting the quiet zone.
TEST(QrPng, PixelsShowTheirModules) {
    const auto code = phoneCode();
    const int n = code.size + 8;
    for (int pixels : {512, n, 3 * n, 777}) {
        SCOPED_TRACE("pixels " + std::to_string(pixels));
        auto png = lirvano::qrPng(code, pixels);
        ASSERT_TRUE(png.ok());
        decodedPng image;
        ASSERT_NO_FATAL_FAILURE(decode(*png, image));
        ASSERT_EQ(image.width, static_cast<std::uint32_t>(pixels));
        ASSERT_EQ(image.height, static_cast<std::uint32_t>(pixels));
        for (int y = 0; y < pixels; ++y)
            for (int x = 0; x < pixels; ++x) {
                const int mx = x * n / pixels - 4, my = y * n / pixels - 4;
                const bool dark = mx >= 0 && my >= 0 && mx < code.size && my < code.size && code.isDark(mx, my);
                ASSERT_EQ(image.index[static_cast<std::size_t>(y * pixels + x)], dark ? 1 : 0) << x << "," << y;
            }
    }
}

TEST(QrPng, RefusesAnImageSmallerThanTheSymbol) {
    const auto code = phoneCode();
    EXPECT_FALSE(lirvano::qrPng(code, code.size + 7).ok());
    EXPECT_FALSE(lirvano::qrPng(lirvano::qrCode{}, 512).ok());
}

TEST(QrPng, ZbarReadsThe512Image) {
    SKIP_WITHOUT_ZBAR();
    auto png = lirvano::qrPng(phoneCode(), 512);
    ASSERT_TRUE(png.ok());
    EXPECT_EQ(zbar::decodePng(*png), "http://192.168.1.20:8765/?pin=123456");
}

}  // namespace
