#include "http/same_origin.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>

#include "http/ws_handshake.hpp"

namespace lirvano {
namespace {

namespace http = boost::beast::http;

bool namesHost(std::string_view url, std::string_view host) {
    const auto urlHostPart = urlHost(url);
    return urlHostPart && !urlHostPart->empty() && boost::beast::iequals(*urlHostPart, host);
}

bool hasField(const httpRequest& req, std::string_view name) { return req.find(name) != req.end(); }

}  // namespace

bool sameOriginRequest(const httpRequest& req, std::string_view host, requestKind kind) {
    if (const auto site = req.find("Sec-Fetch-Site"); site != req.end()) {
        const std::string_view value = site->value();
        if (!boost::beast::iequals(value, "same-origin") && !boost::beast::iequals(value, "none")) return false;
    }
    if (req.count(http::field::origin) > 1) return false;
    if (const auto origin = req.find(http::field::origin); origin != req.end()) {
        return namesHost(origin->value(), host);
    }
    if (hasField(req, "Sec-Fetch-Site") || kind == requestKind::webSocket) return true;
    if (hasField(req, phoneKeyHeader) || hasField(req, pairingTokenHeader)) return true;
    if (const auto referer = req.find(http::field::referer); referer != req.end()) {
        return namesHost(referer->value(), host);
    }
    return !hasField(req, "User-Agent");
}

}  // namespace lirvano
