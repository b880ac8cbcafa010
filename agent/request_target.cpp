#include "request_target.hpp"

#include "url.hpp"

namespace lirvano {
namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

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
        std::string_view authority = rest.substr(2, pathStart == std::string_view::npos ? pathStart : pathStart - 2);
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
        result.authority = std::string(authority);
        rest = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
    } else if (scheme > 0 && rest.substr(0, 1) != "/") {
        rest = {};  // an opaque form such as "http:x" names no path
    }
    if (scheme == 0 && rest.substr(0, 1) != "/") return std::nullopt;

    auto path = percentDecode(rest, false);
    if (!path) return std::nullopt;
    result.path = std::move(*path);
    return result;
}

}  // namespace lirvano
