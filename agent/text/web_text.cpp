#include "text/web_text.hpp"

namespace lirvano {
namespace {

constexpr char lowerHexDigits[] = "0123456789abcdef";
constexpr char upperHexDigits[] = "0123456789ABCDEF";

void appendPercentEscape(std::string& out, unsigned char byte) {
    out += '%';
    out += upperHexDigits[byte >> 4];
    out += upperHexDigits[byte & 0xF];
}

bool keptInPath(char c) {
    if (isAsciiLetter(c) || isAsciiDigit(c)) return true;
    return std::string_view("-_.~$&+,/:;=@").find(c) != std::string_view::npos;
}

bool keptInUrl(char c) {
    if (isAsciiLetter(c) || isAsciiDigit(c)) return true;
    return std::string_view("-._~!#$&'()*+,/:;=?@[]%").find(c) != std::string_view::npos;
}

// The reference of a markup character, or "" for any other character.
std::string_view markupReference(char c) {
    switch (c) {
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '"': return "&#34;";
        case '\'': return "&#39;";
        default: return {};
    }
}

}  // namespace

bool hasControlByte(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    }
    return false;
}

int hexDigitValue(char c) {
    if (isAsciiDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendHex(std::string& out, std::uint64_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += lowerHexDigits[(value >> shift) & 0xF];
}

std::size_t schemeLength(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (isAsciiLetter(c)) continue;
        if (isAsciiDigit(c) || c == '+' || c == '-' || c == '.') {
            if (i == 0) return 0;
            continue;
        }
        return c == ':' && i > 0 ? i + 1 : 0;
    }
    return 0;
}

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = hexDigitValue(text[i + 1]);
            const int low = hexDigitValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::string escapePath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        if (keptInPath(c)) out += c;
        else appendPercentEscape(out, static_cast<unsigned char>(c));
    }
    return out;
}

void appendUrlNormalised(std::string& out, std::string_view url) {
    for (const char c : url) {
        if (keptInUrl(c)) out += c;
        else appendPercentEscape(out, static_cast<unsigned char>(c));
    }
}

void appendHtmlEscaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        if (const auto reference = markupReference(c); !reference.empty()) out += reference;
        else out += c;
    }
}

void appendHtmlEscapedStrict(std::string& out, std::string_view text) {
    for (const char c : text) {
        if (const auto reference = markupReference(c); !reference.empty()) out += reference;
        else if (c == '+') out += "&#43;";
        else if (c == '\0') out += "\xEF\xBF\xBD";
        else out += c;
    }
}

}  // namespace lirvano
