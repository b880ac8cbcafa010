#include "text/json_read.hpp"

#include <limits>
#include <vector>

#include "text/json.hpp"
#include "text/utf8.hpp"
#include "text/web_text.hpp"

namespace lirvano {
namespace {

// Deeper texts are refused, so that no reader can be made to exhaust its stack.
constexpr std::size_t maxNestingDepth = 10000;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isHexDigit(char c) { return hexDigitValue(c) >= 0; }

// The scanners below advance pos past one token and report whether it was well formed.

bool scanString(std::string_view text, std::size_t& pos) {
    if (pos >= text.size() || text[pos] != '"') return false;
    for (++pos; pos < text.size();) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c < 0x20) return false;
        if (c != '\\') {
            ++pos;
            continue;
        }
        if (++pos >= text.size()) return false;
        const char escape = text[pos++];
        if (escape == 'u') {
            for (int i = 0; i < 4; ++i, ++pos) {
                if (pos >= text.size() || !isHexDigit(text[pos])) return false;
            }
        } else if (std::string_view("\"\\/bfnrt").find(escape) == std::string_view::npos) {
            return false;
        }
    }
    return false;
}

bool scanDigits(std::string_view text, std::size_t& pos) {
    const std::size_t start = pos;
    while (pos < text.size() && isAsciiDigit(text[pos])) ++pos;
    return pos > start;
}

bool scanNumber(std::string_view text, std::size_t& pos) {
    if (pos < text.size() && text[pos] == '-') ++pos;
    if (pos < text.size() && text[pos] == '0') {
        ++pos;
    } else if (!scanDigits(text, pos)) {
        return false;
    }
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        if (!scanDigits(text, pos)) return false;
    }
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
        if (!scanDigits(text, pos)) return false;
    }
    return true;
}

bool scanWord(std::string_view text, std::size_t& pos, std::string_view word) {
    if (text.substr(pos, word.size()) != word) return false;
    pos += word.size();
    return true;
}

// A string, number, true, false or null.
bool scanScalar(std::string_view text, std::size_t& pos) {
    switch (text[pos]) {
        case '"': return scanString(text, pos);
        case 't': return scanWord(text, pos, "true");
        case 'f': return scanWord(text, pos, "false");
        case 'n': return scanWord(text, pos, "null");
        default: return scanNumber(text, pos);
    }
}

// A member's key and its colon; pos starts at the key and ends behind the colon.
bool scanMemberKey(std::string_view text, std::size_t& pos) {
    if (!scanString(text, pos)) return false;
    pos = jsonSkipSpace(text, pos);
    if (pos >= text.size() || text[pos] != ':') return false;
    ++pos;
    return true;
}

// Behind a complete value: closes the containers that end here and steps over the comma
// to the next element. Returns false on a syntax error; done is set when the whole text
// has been read.
bool scanAfterValue(std::string_view text, std::size_t& pos, std::vector<char>& closers, bool& done) {
    for (;;) {
        pos = jsonSkipSpace(text, pos);
        if (closers.empty()) {
            done = true;
            return pos == text.size();
        }
        if (pos >= text.size()) return false;
        if (text[pos] == closers.back()) {
            closers.pop_back();
            ++pos;
            continue;
        }
        if (text[pos] != ',') return false;
        pos = jsonSkipSpace(text, pos + 1);
        return closers.back() != '}' || scanMemberKey(text, pos);
    }
}

// End of the value that starts at text[pos] in a valid text.
std::size_t valueEnd(std::string_view text, std::size_t pos) {
    std::size_t depth = 0;
    do {
        const char c = text[pos];
        if (c == '"') {
            scanString(text, pos);
        } else if (c == '{' || c == '[') {
            ++depth;
            ++pos;
        } else if (c == '}' || c == ']') {
            --depth;
            ++pos;
        } else if (depth == 0) {
            scanScalar(text, pos);
        } else {
            ++pos;
        }
    } while (depth > 0);
    return pos;
}

char32_t readHex4(std::string_view text, std::size_t pos) {
    char32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value * 16 + static_cast<char32_t>(hexDigitValue(text[pos + i]));
    return value;
}

// The code point of the \u escape at body[pos] (pos just behind "\u"), joining a valid
// surrogate pair; pos ends behind what was used. An unpaired surrogate gives U+FFFD and
// leaves a following escape to be read on its own.
char32_t readUnicodeEscape(std::string_view body, std::size_t& pos) {
    const char32_t first = readHex4(body, pos);
    pos += 4;
    if (first < 0xD800 || first >= 0xE000) return first;
    const bool pairFollows = first < 0xDC00 && pos + 6 <= body.size() && body[pos] == '\\' &&
                             body[pos + 1] == 'u';
    if (!pairFollows) return 0xFFFD;
    const char32_t second = readHex4(body, pos + 2);
    if (second < 0xDC00 || second >= 0xE000) return 0xFFFD;
    pos += 6;
    return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
}

void appendEscapedChar(std::string& out, std::string_view body, std::size_t& pos) {
    const char escape = body[pos++];
    switch (escape) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': appendUtf8(out, readUnicodeEscape(body, pos)); break;
        default: out += escape; break;  // '"', '\\' or '/'
    }
}

bool isLineOrParagraphSeparator(std::string_view value, std::size_t pos) {
    return static_cast<unsigned char>(value[pos]) == 0xE2 && pos + 2 < value.size() &&
           static_cast<unsigned char>(value[pos + 1]) == 0x80 &&
           (static_cast<unsigned char>(value[pos + 2]) | 1) == 0xA9;
}

}  // namespace

std::size_t jsonSkipSpace(std::string_view text, std::size_t pos) {
    while (pos < text.size() && isSpace(text[pos])) ++pos;
    return pos;
}

bool jsonValid(std::string_view text) {
    std::vector<char> closers;  // the closing bracket of each container we are inside
    std::size_t pos = 0;
    for (;;) {
        pos = jsonSkipSpace(text, pos);
        if (pos >= text.size()) return false;
        const char c = text[pos];
        if (c == '{' || c == '[') {
            if (closers.size() == maxNestingDepth) return false;
            const char closer = c == '{' ? '}' : ']';
            pos = jsonSkipSpace(text, pos + 1);
            if (pos < text.size() && text[pos] == closer) {
                ++pos;  // an empty container is a complete value
            } else {
                closers.push_back(closer);
                if (closer == '}' && !scanMemberKey(text, pos)) return false;
                continue;
            }
        } else if (!scanScalar(text, pos)) {
            return false;
        }
        bool done = false;
        if (!scanAfterValue(text, pos, closers, done)) return false;
        if (done) return true;
    }
}

bool jsonForEachMember(std::string_view text, std::size_t pos,
                       const std::function<bool(const std::string& key, std::string_view value)>& visit) {
    pos = jsonSkipSpace(text, pos + 1);
    if (text[pos] == '}') return true;
    for (;;) {
        const std::size_t keyStart = pos;
        scanString(text, pos);
        const std::string key = jsonUnquote(text.substr(keyStart, pos - keyStart));
        pos = jsonSkipSpace(text, jsonSkipSpace(text, pos) + 1);  // over the colon
        const std::size_t valueStart = pos;
        pos = valueEnd(text, pos);
        if (!visit(key, text.substr(valueStart, pos - valueStart))) return false;
        pos = jsonSkipSpace(text, pos);
        if (text[pos] == '}') return true;
        pos = jsonSkipSpace(text, pos + 1);  // over the comma
    }
}

std::string jsonUnquote(std::string_view literal) {
    const std::string_view body = literal.substr(1, literal.size() - 2);
    std::string out;
    out.reserve(body.size());
    for (std::size_t pos = 0; pos < body.size();) {
        const auto c = static_cast<unsigned char>(body[pos]);
        if (c == '\\') {
            ++pos;
            appendEscapedChar(out, body, pos);
        } else if (c < 0x80) {
            out += body[pos++];
        } else {
            const std::size_t start = pos;
            if (decodeRune(body, pos) == invalidRune) {
                appendUtf8(out, 0xFFFD);
            } else {
                out.append(body.substr(start, pos - start));
            }
        }
    }
    return out;
}

std::optional<std::int64_t> jsonInt64(std::string_view literal) {
    const bool negative = !literal.empty() && literal[0] == '-';
    const std::string_view digits = literal.substr(negative ? 1 : 0);
    if (digits.empty()) return std::nullopt;
    // The magnitude of the most negative value is one more than the largest positive one.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    std::uint64_t magnitude = 0;
    for (const char c : digits) {
        if (!isAsciiDigit(c)) return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (!negative) return static_cast<std::int64_t>(magnitude);
    return magnitude == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
}

std::string jsonCompact(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    bool inString = false;
    bool escaped = false;
    for (std::size_t pos = 0; pos < value.size(); ++pos) {
        const char c = value[pos];
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (isSpace(c)) {
            continue;
        } else if (c == '"') {
            inString = true;
        }
        if (c == '<' || c == '>' || c == '&') {
            appendJsonUnicodeEscape(out, static_cast<unsigned char>(c));
        } else if (isLineOrParagraphSeparator(value, pos)) {
            appendJsonUnicodeEscape(out, static_cast<unsigned char>(value[pos + 2]) == 0xA8 ? 0x2028 : 0x2029);
            pos += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace lirvano
