#include "http/static_files.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>

#include "system/random.hpp"
#include "text/web_text.hpp"
#include "http/web_assets.hpp"

namespace lirvano {
namespace {

namespace http = boost::beast::http;

constexpr std::string_view indexName = "index.html";

std::string_view headerValue(const httpRequest& req, http::field field) {
    const auto value = req[field];
    return {value.data(), value.size()};
}

bool isGetOrHead(const httpRequest& req) {
    return req.method() == http::verb::get || req.method() == http::verb::head;
}

std::string_view trimSpace(std::string_view text) {
    constexpr std::string_view space = " \t\r\n";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// --- Content types ---------------------------------------------------------------------

// The built-in table; no registry of the operating system is consulted.
std::string_view typeByExtension(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> types{{
        {".avif", "image/avif"},
        {".css", "text/css; charset=utf-8"},
        {".gif", "image/gif"},
        {".htm", "text/html; charset=utf-8"},
        {".html", "text/html; charset=utf-8"},
        {".ico", "image/x-icon"},
        {".jpeg", "image/jpeg"},
        {".jpg", "image/jpeg"},
        {".js", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".pdf", "application/pdf"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".wasm", "application/wasm"},
        {".webmanifest", "application/manifest+json"},
        {".webp", "image/webp"},
        {".xml", "text/xml; charset=utf-8"},
    }};
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    const auto extension = name.substr(dot);
    for (const auto& [known, type] : types) {
        if (boost::beast::iequals(extension, known)) return type;
    }
    return {};
}

// A file of unknown type is plain text when its start holds no binary control bytes.
std::string_view sniffedType(std::string_view content) {
    for (const char c : content.substr(0, 512)) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F)) {
            return "application/octet-stream";
        }
    }
    return "text/plain; charset=utf-8";
}

std::string_view contentType(std::string_view name, std::string_view content) {
    const auto type = typeByExtension(name);
    return type.empty() ? sniffedType(content) : type;
}

// --- Answers without content -----------------------------------------------------------

// What describes the file's content must not describe an error text.
void serveError(httpResponse& res, http::status status, std::string_view message) {
    res.erase(http::field::cache_control);
    res.erase(http::field::content_encoding);
    res.erase(http::field::etag);
    res.erase(http::field::last_modified);
    plainTextError(res, status, message);
}

void answerEmpty(httpResponse& res, http::status status) {
    res.result(status);
    res.body().clear();
    res.content_length(0);
}

// A Location relative to the request, so that it stays right behind any path prefix.
void redirect(httpResponse& res, std::string location, const std::string& rawQuery) {
    if (!rawQuery.empty()) location += "?" + rawQuery;
    res.set(http::field::location, location);
    answerEmpty(res, http::status::moved_permanently);
}

void answerNotModified(httpResponse& res) {
    res.erase(http::field::content_type);
    res.erase(http::field::content_length);
    res.erase(http::field::content_encoding);
    res.result(http::status::not_modified);
    res.body().clear();
}

// --- Conditional requests --------------------------------------------------------------
// The tree has no entity tags and no modification times, so no tag in a condition can
// match; only the wildcard "*" can.

// Length of the entity tag (W/"..." or "...") at the start of text, 0 when none is there.
std::size_t entityTagLength(std::string_view text) {
    const std::size_t quote = text.substr(0, 2) == "W/" ? 2 : 0;
    if (text.size() < quote + 2 || text[quote] != '"') return 0;
    for (std::size_t i = quote + 1; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"') return i + 1;
        if (!(c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80)) return 0;
    }
    return 0;
}

// Whether a list of entity tags reaches a "*" before it ends or stops being well formed.
bool tagListHasWildcard(std::string_view list) {
    for (;;) {
        list = trimSpace(list);
        if (list.empty()) return false;
        if (list[0] == ',') {
            list.remove_prefix(1);
            continue;
        }
        if (list[0] == '*') return true;
        const auto tag = entityTagLength(list);
        if (tag == 0) return false;
        list.remove_prefix(tag);
    }
}

// Answers a request whose conditions decide the answer (304 or 412) and reports whether
// it did. Otherwise gives the Range header to honour ("" when If-Range rules it out).
bool answeredByConditions(const httpRequest& req, httpResponse& res, std::string_view& range) {
    const auto ifMatch = headerValue(req, http::field::if_match);
    if (!ifMatch.empty() && !tagListHasWildcard(ifMatch)) {
        answerEmpty(res, http::status::precondition_failed);
        return true;
    }
    const auto ifNoneMatch = headerValue(req, http::field::if_none_match);
    if (!ifNoneMatch.empty() && tagListHasWildcard(ifNoneMatch)) {
        if (isGetOrHead(req)) {
            answerNotModified(res);
        } else {
            answerEmpty(res, http::status::precondition_failed);
        }
        return true;
    }
    range = headerValue(req, http::field::range);
    if (isGetOrHead(req) && !headerValue(req, http::field::if_range).empty()) range = {};
    return false;
}

// --- Byte ranges -----------------------------------------------------------------------

struct byteRange {
    std::int64_t start = 0;
    std::int64_t length = 0;
};

struct rangeRequest {
    std::vector<byteRange> ranges;  // empty: send the whole file
    std::string_view error;         // the 416 message, "" when the header is usable
    bool noOverlap = false;         // every range begins behind the end of the file
};

constexpr std::string_view invalidRange = "invalid range";

// A decimal with an optional sign; nullopt unless the whole text is one.
std::optional<std::int64_t> parseDecimal(std::string_view text) {
    if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// One "first-last", "first-" or "-suffix" range; false when malformed. A range that begins
// behind the end of the file is left out and reported through noOverlap.
bool parseOneRange(std::string_view part, std::int64_t size, rangeRequest& request) {
    const auto dash = part.find('-');
    if (dash == std::string_view::npos) return false;
    const auto first = trimSpace(part.substr(0, dash));
    const auto last = trimSpace(part.substr(dash + 1));
    byteRange range;
    if (first.empty()) {
        if (last.empty() || last[0] == '-') return false;
        const auto suffix = parseDecimal(last);
        if (!suffix || *suffix < 0) return false;
        if (*suffix == 0) {  // the last no bytes: nothing of the file to send
            request.noOverlap = true;
            return true;
        }
        range.start = size - std::min(*suffix, size);
        range.length = size - range.start;
    } else {
        const auto start = parseDecimal(first);
        if (!start || *start < 0) return false;
        if (*start >= size) {
            request.noOverlap = true;
            return true;
        }
        range.start = *start;
        range.length = size - range.start;
        if (!last.empty()) {
            const auto end = parseDecimal(last);
            if (!end || *end < range.start) return false;
            range.length = std::min(*end, size - 1) - range.start + 1;
        }
    }
    request.ranges.push_back(range);
    return true;
}

rangeRequest parseRanges(std::string_view header, std::int64_t size) {
    rangeRequest request;
    if (header.empty()) return request;
    constexpr std::string_view unit = "bytes=";
    if (header.substr(0, unit.size()) != unit) return {{}, invalidRange};
    header.remove_prefix(unit.size());
    for (std::size_t pos = 0; pos <= header.size();) {
        auto comma = header.find(',', pos);
        if (comma == std::string_view::npos) comma = header.size();
        const auto part = trimSpace(header.substr(pos, comma - pos));
        if (!part.empty() && !parseOneRange(part, size, request)) return {{}, invalidRange};
        pos = comma + 1;
    }
    if (request.noOverlap && request.ranges.empty()) request.error = "invalid range: failed to overlap";
    return request;
}

// Overlapping and touching ranges become one, in the order of the file, so that a list
// of many overlapping ranges cannot make the answer larger than the file.
std::vector<byteRange> coalesced(std::vector<byteRange> ranges) {
    std::sort(ranges.begin(), ranges.end(),
              [](const byteRange& a, const byteRange& b) { return a.start < b.start; });
    std::vector<byteRange> merged;
    for (const auto& range : ranges) {
        if (!merged.empty() && range.start <= merged.back().start + merged.back().length) {
            byteRange& last = merged.back();
            last.length = std::max(last.start + last.length, range.start + range.length) - last.start;
        } else {
            merged.push_back(range);
        }
    }
    return merged;
}

std::string contentRange(const byteRange& range, std::int64_t size) {
    return "bytes " + std::to_string(range.start) + "-" + std::to_string(range.start + range.length - 1) +
           "/" + std::to_string(size);
}

std::optional<std::string> randomBoundary() {
    std::array<unsigned char, 30> bytes{};
    if (secureRandomBytes(bytes.data(), bytes.size())) return std::nullopt;
    std::string boundary;
    for (const auto b : bytes) appendHex(boundary, b, 2);
    return boundary;
}

std::string partHeader(const byteRange& range, std::string_view type, std::int64_t size,
                       const std::string& boundary, bool first) {
    return (first ? "--" : "\r\n--") + boundary + "\r\nContent-Range: " + contentRange(range, size) +
           "\r\nContent-Type: " + std::string(type) + "\r\n\r\n";
}

std::string closingDelimiter(const std::string& boundary) { return "\r\n--" + boundary + "--\r\n"; }

// The length of the multipart answer, without building it.
std::int64_t multipartLength(const std::vector<byteRange>& ranges, std::string_view type, std::int64_t size,
                             const std::string& boundary) {
    std::int64_t total = static_cast<std::int64_t>(closingDelimiter(boundary).size());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        total += static_cast<std::int64_t>(partHeader(ranges[i], type, size, boundary, i == 0).size());
        total += ranges[i].length;
    }
    return total;
}

// The parts in the order of the file, each with its Content-Range and Content-Type.
std::string multipartBody(std::string_view content, const std::vector<byteRange>& ranges,
                          std::string_view type, std::int64_t size, const std::string& boundary) {
    std::string body;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const byteRange& range = ranges[i];
        body += partHeader(range, type, size, boundary, i == 0);
        body += content.substr(static_cast<std::size_t>(range.start), static_cast<std::size_t>(range.length));
    }
    body += closingDelimiter(boundary);
    return body;
}

std::int64_t totalLength(const std::vector<byteRange>& ranges) {
    std::int64_t total = 0;
    for (const auto& range : ranges) total += range.length;
    return total;
}

// --- Files -----------------------------------------------------------------------------

void serveFile(const httpRequest& req, httpResponse& res, std::string_view name, std::string_view content) {
    std::string_view rangeHeader;
    if (answeredByConditions(req, res, rangeHeader)) return;

    const auto type = contentType(name, content);
    res.set(http::field::content_type, type);
    const auto size = static_cast<std::int64_t>(content.size());
    auto request = parseRanges(rangeHeader, size);
    if (!request.error.empty() && !(request.noOverlap && size == 0)) {
        if (request.noOverlap) res.set(http::field::content_range, "bytes */" + std::to_string(size));
        serveError(res, http::status::range_not_satisfiable, request.error);
        return;
    }
    // Ranges that add up to more than the file are not worth answering piecewise.
    if (totalLength(request.ranges) > size) request.ranges.clear();
    request.ranges = coalesced(std::move(request.ranges));

    // The file's bytes are static (web_assets.hpp), so the answer borrows them; only a
    // multipart answer is text of its own.
    auto status = http::status::ok;
    replyText body;
    body.borrow(content);
    if (request.ranges.size() == 1) {
        const auto& range = request.ranges.front();
        status = http::status::partial_content;
        res.set(http::field::content_range, contentRange(range, size));
        body.borrow(content.substr(static_cast<std::size_t>(range.start), static_cast<std::size_t>(range.length)));
    } else if (request.ranges.size() > 1) {
        const auto boundary = randomBoundary();
        if (!boundary) {
            serveError(res, http::status::internal_server_error, "500 Internal Server Error");
            return;
        }
        // Many small pieces: their part headers would outweigh the file, which is sent whole.
        if (multipartLength(request.ranges, type, size, *boundary) <= size) {
            status = http::status::partial_content;
            res.set(http::field::content_type, "multipart/byteranges; boundary=" + *boundary);
            body = multipartBody(content, request.ranges, type, size, *boundary);
        }
    }
    res.set(http::field::accept_ranges, "bytes");
    res.content_length(body.size());
    res.result(status);
    res.body() = std::move(body);
}

// The tree is flat, so a clean path names a file by what stands between its slashes.
void serveTree(const httpRequest& req, httpResponse& res, const requestTarget& target) {
    const std::string& path = target.path;
    if (path.ends_with("/index.html")) return redirect(res, "./", target.rawQuery);
    if (path.size() <= 1) {  // "/"
        const auto index = webAssets().find(std::string(indexName));
        if (index == webAssets().end()) return serveError(res, http::status::not_found, "404 page not found");
        return serveFile(req, res, indexName, index->second);
    }
    const bool asFolder = path.back() == '/';
    const std::string name = path.substr(1, path.size() - (asFolder ? 2 : 1));
    // A name holding another slash is not in the tree.
    const auto file = webAssets().find(name);
    if (file == webAssets().end()) return serveError(res, http::status::not_found, "404 page not found");
    if (asFolder) return redirect(res, "../" + name, target.rawQuery);
    serveFile(req, res, file->first, file->second);
}

}  // namespace

httpResponse serveStatic(const httpRequest& req, const requestTarget& target) {
    httpResponse res;
    res.version(req.version());
    res.set(http::field::cache_control, "no-store");  // the no-cache wrapper
    setPageGuards(res);
    if (!isGetOrHead(req)) {
        res.set(http::field::allow, "GET, HEAD");
        plainTextError(res, http::status::method_not_allowed, "405 method not allowed");
        return res;
    }
    serveTree(req, res, target);
    if (req.method() == http::verb::head) res.body().clear();  // Content-Length stays
    return res;
}

}  // namespace lirvano
