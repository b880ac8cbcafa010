#include "http/ws_handshake.hpp"

#include <utility>

#include <boost/beast/http/field.hpp>

#include <boost/beast/core/string.hpp>

#include "text/web_text.hpp"

namespace lirvano {
namespace {

namespace http = boost::beast::http;

bool isTokenChar(char c) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7f) return false;
    switch (c) {
        case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':':
        case '\\': case '"': case '/': case '[': case ']': case '?': case '=': case '{': case '}':
            return false;
        default:
            return true;
    }
}

void skipSpace(std::string_view& s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

std::string_view takeToken(std::string_view& s) {
    std::size_t n = 0;
    while (n < s.size() && isTokenChar(s[n])) ++n;
    const std::string_view token = s.substr(0, n);
    s.remove_prefix(n);
    return token;
}

bool lineHasToken(std::string_view line, std::string_view token) {
    for (;;) {
        skipSpace(line);
        const std::string_view t = takeToken(line);
        if (t.empty()) return false;
        skipSpace(line);
        if (!line.empty() && line.front() != ',') return false;
        if (boost::beast::iequals(t, token)) return true;
        if (line.empty()) return false;
        line.remove_prefix(1);
    }
}

bool isBase64Char(char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '+' || c == '/'; }

// Splits "scheme:rest"; the scheme is empty when the text does not start with one.
// nullopt for a text that starts with ':'.
std::optional<std::pair<std::string_view, std::string_view>> splitScheme(std::string_view url) {
    if (url.starts_with(':')) return std::nullopt;
    const std::size_t scheme = schemeLength(url);
    return std::pair{url.substr(0, scheme == 0 ? 0 : scheme - 1), url.substr(scheme)};
}

// ":digits" or nothing.
bool isOptionalPort(std::string_view colonPort) {
    if (colonPort.empty()) return true;
    return colonPort[0] == ':' && isAsciiDigits(colonPort.substr(1));
}

}  // namespace

std::optional<std::string> urlHost(std::string_view url) {
    if (hasControlByte(url)) return std::nullopt;
    url = url.substr(0, url.find('#'));
    const auto split = splitScheme(url);
    if (!split) return std::nullopt;
    const auto [scheme, afterScheme] = *split;
    std::string_view rest = afterScheme.substr(0, afterScheme.find('?'));
    if (rest.empty() || rest[0] != '/') {
        if (!scheme.empty()) return std::string();  // opaque, as in "mailto:x"
        if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) return std::nullopt;
    }
    const bool hasAuthority = rest.substr(0, 2) == "//" && (!scheme.empty() || rest.substr(0, 3) != "///");
    if (!hasAuthority) return std::string();
    rest.remove_prefix(2);
    std::string_view host = rest.substr(0, rest.find('/'));
    if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    if (!host.empty() && host[0] == '[') {
        const std::size_t close = host.rfind(']');
        if (close == std::string_view::npos || !isOptionalPort(host.substr(close + 1))) return std::nullopt;
    } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        if (!isOptionalPort(host.substr(colon))) return std::nullopt;
    }
    return percentDecode(host, false);
}

bool headerHasToken(const httpRequest& req, std::string_view name, std::string_view token) {
    const auto [first, last] = req.equal_range(name);
    for (auto it = first; it != last; ++it) {
        if (lineHasToken(it->value(), token)) return true;
    }
    return false;
}

bool originAllowed(const httpRequest& req, std::string_view host) {
    const auto origin = req.find(http::field::origin);
    if (origin == req.end()) return true;
    const auto originHost = urlHost(origin->value());
    return originHost && boost::beast::iequals(*originHost, host);
}

bool isChallengeKey(std::string_view key) {
    if (key.size() != 24 || key.substr(22) != "==") return false;
    for (const char c : key.substr(0, 22)) {
        if (!isBase64Char(c)) return false;
    }
    return true;
}

std::optional<http::status> checkUpgrade(const httpRequest& req, std::string_view host) {
    if (!headerHasToken(req, "Connection", "upgrade")) return http::status::bad_request;
    if (!headerHasToken(req, "Upgrade", "websocket")) return http::status::bad_request;
    if (req.method() != http::verb::get) return http::status::method_not_allowed;
    if (!headerHasToken(req, "Sec-Websocket-Version", "13")) return http::status::bad_request;
    if (!originAllowed(req, host)) return http::status::forbidden;
    const auto key = req.find(http::field::sec_websocket_key);
    if (key == req.end() || !isChallengeKey(key->value())) return http::status::bad_request;
    return std::nullopt;
}

httpResponse refuseUpgrade(http::status status) {
    httpResponse res;
    res.set("Sec-Websocket-Version", "13");
    plainTextError(res, status, http::obsolete_reason(status));
    return res;
}

}  // namespace lirvano
