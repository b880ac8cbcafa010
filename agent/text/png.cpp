#include "text/png.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace lirvano {
namespace {

constexpr int quietZone = 4;
// Keeps the raw scanlines well below what zlib's 32-bit length arguments can take.
constexpr int maxPixels = 16384;

void appendBigEndian(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// length, type, data, and the CRC-32 over type and data
void appendChunk(std::string& png, std::string_view type, std::string_view data) {
    appendBigEndian(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t typeAt = png.size();
    png.append(type);
    png.append(data);
    const auto* covered = reinterpret_cast<const Bytef*>(png.data() + typeAt);
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), covered, static_cast<uInt>(type.size() + data.size()));
    appendBigEndian(png, static_cast<std::uint32_t>(crc));
}

std::string headerChunk(int pixels) {
    std::string ihdr;
    appendBigEndian(ihdr, static_cast<std::uint32_t>(pixels));  // width
    appendBigEndian(ihdr, static_cast<std::uint32_t>(pixels));  // height
    ihdr += '\x01';  // bit depth
    ihdr += '\x03';  // colour type: palette
    ihdr += '\x00';  // compression: deflate
    ihdr += '\x00';  // filter method 0
    ihdr += '\x00';  // no interlace
    return ihdr;
}

// Module index (quiet zone included) shown by each pixel column or row.
std::vector<int> moduleOfPixel(int n, int pixels) {
    std::vector<int> module(static_cast<std::size_t>(pixels));
    for (int p = 0; p < pixels; ++p)
        module[static_cast<std::size_t>(p)] = static_cast<int>(static_cast<long long>(p) * n / pixels);
    return module;
}

// Each scanline: filter type 0 (none), then the palette indices packed 8 to a byte, leftmost
// pixel in the high bit. Pixel rows that show the same module row are copies of one another.
std::vector<Bytef> scanlines(const qrCode& code, int pixels) {
    const int n = code.size + 2 * quietZone;
    const std::vector<int> module = moduleOfPixel(n, pixels);
    const std::size_t rowBytes = 1 + (static_cast<std::size_t>(pixels) + 7) / 8;
    std::vector<Bytef> raw(rowBytes * static_cast<std::size_t>(pixels), 0);
    const Bytef* previous = nullptr;
    for (int y = 0; y < pixels; ++y) {
        Bytef* row = raw.data() + static_cast<std::size_t>(y) * rowBytes;
        const int moduleY = module[static_cast<std::size_t>(y)] - quietZone;
        if (y > 0 && module[static_cast<std::size_t>(y)] == module[static_cast<std::size_t>(y - 1)]) {
            std::copy(previous, previous + rowBytes, row);
        } else if (moduleY >= 0 && moduleY < code.size) {
            for (int x = 0; x < pixels; ++x) {
                const int moduleX = module[static_cast<std::size_t>(x)] - quietZone;
                if (moduleX >= 0 && moduleX < code.size && code.isDark(moduleX, moduleY))
                    row[1 + x / 8] = static_cast<Bytef>(row[1 + x / 8] | (0x80U >> (x % 8)));
            }
        }
        previous = row;
    }
    return raw;
}

}  // namespace

Result<std::string> qrPng(const qrCode& code, int pixels) {
    const int n = code.size + 2 * quietZone;
    if (code.size <= 0 || code.dark.size() != static_cast<std::size_t>(code.size) * static_cast<std::size_t>(code.size))
        return Error("png: malformed symbol");
    if (pixels < n || pixels > maxPixels) return Error("png: image size out of range");

    const std::vector<Bytef> raw = scanlines(code, pixels);
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    const int status = compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, raw.data(),
                                static_cast<uLong>(raw.size()));
    if (status != Z_OK) return Error("png: compress failed", status);
    packed.resize(packedSize);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", headerChunk(pixels));
    appendChunk(png, "PLTE", std::string_view("\xFF\xFF\xFF\x00\x00\x00", 6));  // 0 white, 1 black
    appendChunk(png, "IDAT", packed);
    appendChunk(png, "IEND", {});
    return png;
}

}  // namespace lirvano
