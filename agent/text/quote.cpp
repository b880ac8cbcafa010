#include "text/quote.hpp"

#include <algorithm>

#include "text/quote_tables.hpp"
#include "text/utf8.hpp"
#include "text/web_text.hpp"

namespace lirvano {
namespace {

// The short escape of a control character, or 0 when it has none.
char shortEscape(char32_t rune) {
    switch (rune) {
        case '\a': return 'a';
        case '\b': return 'b';
        case '\f': return 'f';
        case '\n': return 'n';
        case '\r': return 'r';
        case '\t': return 't';
        case '\v': return 'v';
        default: return 0;
    }
}

void appendEscapedRune(std::string& out, char32_t rune) {
    if (rune == '"' || rune == '\\') {
        out += '\\';
        out += static_cast<char>(rune);
    } else if (printableRune(rune)) {
        appendUtf8(out, rune);
    } else if (const char escape = shortEscape(rune)) {
        out += '\\';
        out += escape;
    } else if (rune < 0x20 || rune == 0x7F) {
        out += "\\x";
        appendHex(out, rune, 2);
    } else if (rune < 0x10000) {
        out += "\\u";
        appendHex(out, rune, 4);
    } else {
        out += "\\U";
        appendHex(out, rune, 8);
    }
}

}  // namespace

bool printableRune(char32_t rune) {
    if (rune < 0x80) return rune >= 0x20 && rune < 0x7F;
    const auto after = std::upper_bound(nonPrintableRanges.begin(), nonPrintableRanges.end(), rune,
                                        [](char32_t r, const runeRange& range) { return r < range.first; });
    if (after == nonPrintableRanges.begin()) return true;
    return rune > std::prev(after)->last;
}

std::string quoteQ(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t rune = decodeRune(text, pos);
        if (rune == invalidRune) {
            out += "\\x";
            appendHex(out, static_cast<unsigned char>(text[start]), 2);
        } else {
            appendEscapedRune(out, rune);
        }
    }
    out += '"';
    return out;
}

std::string hexQ(std::uint64_t value) {
    int digits = 1;
    while (digits < 16 && (value >> (4 * digits)) != 0) ++digits;
    std::string out = "0x";
    appendHex(out, value, digits);
    return out;
}

}  // namespace lirvano
