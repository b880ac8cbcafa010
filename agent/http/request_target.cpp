#include "http/request_target.hpp"

#include <vector>

#include "text/web_text.hpp"

namespace lirvano {
namespace {

// The segments of a path, each behind one '/', "." dropped and ".." taking the one before
// it away; "/" when no segment is left.
std::string cleanSegments(std::string_view path) {
    std::vector<std::string_view> segments;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view segment = path.substr(pos, end - pos);
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        pos = end + 1;
    }
    std::string out;
    for (std::string_view segment : segments) {
        out += '/';
        out += segment;
    }
    return out.empty() ? "/" : out;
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

std::string cleanPath(std::string_view path) {
    if (path.empty()) return "/";
    std::string rooted;
    if (path[0] != '/') rooted = "/";
    rooted += path;
    std::string clean = cleanSegments(rooted);
    if (rooted.back() == '/' && clean != "/") clean += '/';
    return clean;
}

std::optional<std::string> queryValue(std::string_view rawQuery, std::string_view key) {
    while (!rawQuery.empty()) {
        const std::size_t amp = rawQuery.find('&');
        const std::string_view pair = rawQuery.substr(0, amp);
        rawQuery.remove_prefix(amp == std::string_view::npos ? rawQuery.size() : amp + 1);
        if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
        const std::size_t equals = pair.find('=');
        const auto name = percentDecode(pair.substr(0, equals), true);
        const auto value = percentDecode(
            equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1), true);
        if (!name || !value) continue;
        if (*name == key) return *value;
    }
    return std::nullopt;
}

}  // namespace lirvano
