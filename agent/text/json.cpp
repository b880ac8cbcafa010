#include "text/json.hpp"

#include <array>
#include <charconv>

#include "text/utf8.hpp"
#include "text/web_text.hpp"

namespace lirvano {

void appendJsonUnicodeEscape(std::string& out, unsigned value) {
    out += "\\u";
    appendHex(out, value, 4);
}

std::string jsonString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t rune = decodeRune(text, pos);
        switch (rune) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '<': case '>': case '&': case 0x2028: case 0x2029:
                appendJsonUnicodeEscape(out, static_cast<unsigned>(rune));
                break;
            case invalidRune: out += "\\ufffd"; break;
            default:
                if (rune < 0x20) {
                    appendJsonUnicodeEscape(out, static_cast<unsigned>(rune));
                } else {
                    out.append(text.substr(start, pos - start));
                }
        }
    }
    out += '"';
    return out;
}

std::string jsonInt(std::int64_t value) { return std::to_string(value); }

std::string jsonBool(bool value) { return value ? "true" : "false"; }

std::string jsonMillis(double ms) {
    std::array<char, 64> text{};
    const auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), ms, std::chars_format::fixed, 3);
    if (ec != std::errc()) return "null";  // beyond any clock's reach
    return std::string(text.data(), end);
}

std::string jsonObject(const std::map<std::string, std::string>& members) {
    std::string out = "{";
    for (const auto& [key, value] : members) {
        if (out.size() > 1) out += ',';
        out += jsonString(key);
        out += ':';
        out += value;
    }
    out += '}';
    return out;
}

}  // namespace lirvano
