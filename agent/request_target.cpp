#include "request_target.hpp"

namespace lirvano {
namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool hasControlByte(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    }
    return false;
}

// Length of a leading "scheme:" (letters, then letters, digits, '+', '-', '.'), 0 if none.
std::size_t schemeLength(std::string_view target) {
    for (std::size_t i = 0; i < target.size(); ++i) {
        const char c = target[i];
        if (isAsciiLetter(c)) continue;
        if (isDigit(c) || c == '+' || c == '-' || c == '.') {
            if (i == 0) return 0;
            continue;
        }
        return c == ':' && i > 0 ? i + 1 : 0;
    }
    return 0;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

}  // namespace

std::optional<requestTarget> parseRequestTarget(std::string_view target) {
    if (target.empty() || hasControlByte(target)) return std::nullopt;
    if (target == "*") return requestTarget{"*", ""};

    const std::size_t scheme = schemeLength(target);
    std::string_view rest = target.substr(scheme);
    requestTarget result;
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        result.rawQuery = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (scheme > 0 && rest.substr(0, 2) == "//") {
        const auto pathStart = rest.find('/', 2);  // behind the authority
        rest = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
    } else if (scheme > 0 && rest.substr(0, 1) != "/") {
        rest = {};  // an opaque form such as "http:x" names no path
    }
    if (scheme == 0 && rest.substr(0, 1) != "/") return std::nullopt;

    auto path = percentDecode(rest);
    if (!path) return std::nullopt;
    result.path = std::move(*path);
    return result;
}

}  // namespace lirvano
