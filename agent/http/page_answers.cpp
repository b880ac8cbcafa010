#include "http/page_answers.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>

namespace lirvano {
namespace {

namespace http = boost::beast::http;

constexpr std::size_t plainRequestLimit = 4096;
constexpr std::string_view lineEnd = "\r\n";

bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_' || c == '~';
}

bool isVisibleOrBlank(char c) { return (c >= 0x21 && c <= 0x7E) || c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool readRequestLine(std::string_view line, plainRequest& req) {
    const auto firstSpace = line.find(' ');
    if (firstSpace == std::string_view::npos) return false;
    req.method = line.substr(0, firstSpace);
    if (req.method != "GET" && req.method != "HEAD") return false;
    line.remove_prefix(firstSpace + 1);
    const auto secondSpace = line.find(' ');
    if (secondSpace == std::string_view::npos || line.substr(secondSpace + 1) != "HTTP/1.1") return false;
    req.target = line.substr(0, secondSpace);
    if (req.target.empty() || req.target.front() != '/') return false;
    for (const char c : req.target.substr(1)) {
        if (!isNameChar(c)) return false;
    }
    return true;
}

// One field; false when it is malformed or makes the request other than plain.
bool readField(std::string_view line, plainRequest& req, int& hosts) {
    const auto colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    const std::string_view name = line.substr(0, colon);
    for (const char c : name) {
        if (!isTokenChar(c)) return false;
    }
    const std::string_view raw = line.substr(colon + 1);
    for (const char c : raw) {
        if (!isVisibleOrBlank(c)) return false;
    }
    const std::string_view value = trimBlanks(raw);
    using boost::beast::iequals;
    if (iequals(name, "host")) {
        req.host = value;
        return ++hosts == 1;
    }
    if (iequals(name, "connection")) return iequals(value, "keep-alive");
    for (const std::string_view ruled : {"content-length", "transfer-encoding", "expect", "range", "if-match",
                                         "if-none-match", "if-range"}) {
        if (iequals(name, ruled)) return false;
    }
    return true;
}

}  // namespace

std::optional<plainRequest> readPlainRequest(std::string_view bytes) {
    const auto end = bytes.substr(0, plainRequestLimit).find("\r\n\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    plainRequest req;
    req.size = end + 4;
    std::string_view rest = bytes.substr(0, end + 2);  // every line with its CRLF
    const auto firstEnd = rest.find(lineEnd);
    if (!readRequestLine(rest.substr(0, firstEnd), req)) return std::nullopt;
    rest.remove_prefix(firstEnd + 2);
    int hosts = 0;
    while (!rest.empty()) {
        const auto lineLength = rest.find(lineEnd);
        if (!readField(rest.substr(0, lineLength), req, hosts)) return std::nullopt;
        rest.remove_prefix(lineLength + 2);
    }
    if (hosts != 1) return std::nullopt;
    return req;
}

std::string pageAnswers::keyOf(const plainRequest& req) {
    std::string key(req.method);
    key += ' ';
    key += req.target;
    return key;
}

const pageAnswers::answer* pageAnswers::find(const plainRequest& req) const {
    char key[plainRequestLimit + 8];
    const std::size_t size = req.method.size() + 1 + req.target.size();
    req.method.copy(key, req.method.size());
    key[req.method.size()] = ' ';
    req.target.copy(key + req.method.size() + 1, req.target.size());
    const auto found = answers.find(std::string_view(key, size));
    return found == answers.end() ? nullptr : &found->second;
}

void pageAnswers::learn(const std::string& key, const httpResponse& res, std::string_view header) {
    if (res.result() != http::status::ok || !res.keep_alive()) return;
    const bool head = key.starts_with("HEAD ");
    if (!head && !res.body().borrowing()) return;  // not the file's own bytes
    const auto date = res.find(http::field::date);
    if (date == res.end()) return;
    std::string ending = "Date: ";
    ending.append(date->value().data(), date->value().size());
    ending += "\r\n\r\n";
    if (!header.ends_with(ending)) return;
    const std::size_t toDate = header.size() - ending.size() + 6;
    answers.try_emplace(key, answer{std::string(header.substr(0, toDate)), head ? std::string_view() : res.body().view()});
}

}  // namespace lirvano
