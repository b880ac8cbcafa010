// QR code symbols (ISO/IEC 18004, model 2): the encoder behind the console banner and the
// pairing page's image, and the banner's compact text form of a symbol.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "text/error.hpp"

namespace lirvano {

enum class qrLevel { L, M, Q, H };

// The symbol's modules without the quiet zone.
struct qrCode {
    int size = 0;            // modules per side (21..177)
    int version = 0;         // 1..40; size = 17 + 4 * version
    int mask = 0;            // data mask pattern 0..7 written in the format information
    std::vector<bool> dark;  // row-major, size * size
    bool isDark(int x, int y) const {
        return dark[static_cast<std::size_t>(y) * static_cast<std::size_t>(size) + static_cast<std::size_t>(x)];
    }
};

inline constexpr int qrAutomaticMask = -1;

// Encodes the content in one segment of the most compact mode that holds all of it (numeric,
// alphanumeric or byte) in the smallest version that fits at the level. The mask is the one of
// lowest penalty unless a mask 0..7 is forced (tests use that to reach every pattern).
// Error "content too long to encode" when no version holds it.
Result<qrCode> qrEncode(std::string_view content, qrLevel level, int mask = qrAutomaticMask);

// Two module rows per line with quiet zone 4: light/light "█", dark/dark " ", light over dark
// "▀", dark over light "▄"; the odd last row shows alone as "▀" (it is quiet zone). Light modules
// take the console's text colour, which suits light text on a dark background.
std::string qrConsoleText(const qrCode& code);

}  // namespace lirvano
