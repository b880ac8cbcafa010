// The QR encoder with any content, level and mask: it either gives a well-formed symbol
// (which the console text and the PNG can show) or reports that the content is too long.
//
// Input layout: byte 0 picks the level (bits 0-1) and the mask (bits 2-5: 0 to 7 forced,
// anything else automatic); the rest is the content.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "text/png.hpp"
#include "text/qr.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lirvano;
    if (size < 1) return 0;
    const auto level = static_cast<qrLevel>(data[0] & 3);
    const int maskBits = (data[0] >> 2) & 15;
    const int mask = maskBits < 8 ? maskBits : qrAutomaticMask;
    const std::string_view content(reinterpret_cast<const char*>(data + 1), size - 1);

    const auto code = qrEncode(content, level, mask);
    if (!code) {
        FUZZ_REQUIRE(code.error().message() == "content too long to encode");
        // Version 40 holds 1273 bytes in byte mode even at level H: anything up to that fits.
        FUZZ_REQUIRE(content.size() > 1273);
        return 0;
    }
    FUZZ_REQUIRE(code->version >= 1 && code->version <= 40);
    FUZZ_REQUIRE(code->size == 17 + 4 * code->version);
    FUZZ_REQUIRE(code->dark.size() == static_cast<std::size_t>(code->size) * static_cast<std::size_t>(code->size));
    FUZZ_REQUIRE(code->mask >= 0 && code->mask <= 7);
    if (mask != qrAutomaticMask) FUZZ_REQUIRE(code->mask == mask);
    // 7089 digits at level L in version 40 is the most any symbol holds.
    FUZZ_REQUIRE(content.size() <= 7089);

    FUZZ_REQUIRE(!qrConsoleText(*code).empty());
    // Rendering is the expensive part; the smallest image the symbol allows keeps it quick.
    const auto png = qrPng(*code, code->size + 8);
    FUZZ_REQUIRE(png.ok());
    FUZZ_REQUIRE(png->starts_with("\x89PNG\r\n\x1a\n"));
    return 0;
}
