#include "http/routes.hpp"

#include <boost/beast/http/field.hpp>

#include "http/host_check.hpp"
#include "http/pair_page.hpp"
#include "http/request_target.hpp"
#include "http/static_files.hpp"
#include "text/web_text.hpp"
#include "http/ws_handshake.hpp"

namespace lirvano {
namespace {

namespace http = boost::beast::http;

httpResponse emptyResponse(http::status status) {
    httpResponse res;
    res.version(11);
    res.result(status);
    return res;
}

routeDecision answer(httpResponse res) { return routeDecision{false, std::move(res)}; }

// The router's own answer to a path that is not in clean form; it bypasses the page
// files' no-cache wrapper. The short HTML body is for clients that do not follow 307.
httpResponse redirectTo(const httpRequest& req, const std::string& location) {
    httpResponse res = emptyResponse(http::status::temporary_redirect);
    res.set(http::field::location, location);
    const bool get = req.method() == http::verb::get;
    if (get || req.method() == http::verb::head) res.set(http::field::content_type, "text/html; charset=utf-8");
    if (get) {
        std::string& body = res.body().own();
        body = "<a href=\"";
        appendHtmlEscaped(body, location);
        body += "\">Temporary Redirect</a>.\n\n";
    }
    return res;
}

// Both names a request may give for its host must be ours: the Host header and the
// authority of an absolute-form target. A request without either (HTTP/1.0) names none.
bool namesForeignHost(const routeContext& server, const httpRequest& req, std::string_view authority) {
    const auto host = req.find(http::field::host);
    if (host != req.end() && !hostAllowed(host->value(), server.hostName)) return true;
    return !authority.empty() && !hostAllowed(authority, server.hostName);
}

routeDecision refuseForeignHost() {
    httpResponse res = emptyResponse(http::status::forbidden);
    plainTextError(res, http::status::forbidden, hostRefusedText);
    return answer(std::move(res));
}

std::string pinOf(std::string_view rawQuery) { return queryValue(rawQuery, "pin").value_or(""); }

}  // namespace

httpResponse handleCheck(const routeContext& server, std::string_view rawQuery, std::string_view clientAddr) {
    const checkResult check = server.auth->Check(std::string(clientAddr), pinOf(rawQuery));
    httpResponse res = emptyResponse(check.blocked ? http::status::too_many_requests
                                     : check.ok    ? http::status::no_content
                                                   : http::status::unauthorized);
    res.set(http::field::cache_control, "no-store");
    return res;
}

httpResponse handlePair(const routeContext& server, const boost::asio::ip::address& clientAddr) {
    httpResponse res = emptyResponse(http::status::ok);
    if (!plainAddress(clientAddr).is_loopback()) {
        plainTextError(res, http::status::forbidden, "hanya bisa dibuka dari PC ini");
        return res;
    }
    if (server.bases.empty()) {
        plainTextError(res, http::status::service_unavailable, "tidak menemukan alamat jaringan lokal");
        return res;
    }
    Result<std::string> page = renderPairPage(server.auth->PIN(), server.bases);
    if (!page) {
        plainTextError(res, http::status::internal_server_error, page.error().message());
        return res;
    }
    res.set(http::field::cache_control, "no-store");
    res.set(http::field::content_type, "text/html; charset=utf-8");
    res.body() = std::move(*page);
    return res;
}

httpResponse handlePairState(const routeContext& server, const boost::asio::ip::address& clientAddr) {
    httpResponse res = emptyResponse(http::status::ok);
    if (!plainAddress(clientAddr).is_loopback()) {
        plainTextError(res, http::status::forbidden, "hanya bisa dibuka dari PC ini");
        return res;
    }
    const std::vector<std::string> phones = server.phones ? server.phones() : std::vector<std::string>{};
    res.set(http::field::cache_control, "no-store");
    res.set(http::field::content_type, "application/json");
    res.body() = pairStateJson(server.auth->PIN(), phones);
    return res;
}

routeDecision handleWS(const routeContext& server, const httpRequest& req, std::string_view rawQuery,
                       std::string_view host, std::string_view clientAddr) {
    // A page of another site is refused before its PIN is looked at, so that it can
    // neither learn from the answer nor lock a phone's address out.
    if (!originAllowed(req, host)) return answer(refuseUpgrade(http::status::forbidden));
    const checkResult check = server.auth->Check(std::string(clientAddr), pinOf(rawQuery));
    httpResponse res = emptyResponse(http::status::ok);
    if (check.blocked) {
        plainTextError(res, http::status::too_many_requests, "terlalu banyak percobaan PIN, tunggu 1 menit");
        return answer(std::move(res));
    }
    if (!check.ok) {
        plainTextError(res, http::status::unauthorized, "PIN salah");
        return answer(std::move(res));
    }
    if (const auto refusal = checkUpgrade(req, host)) return answer(refuseUpgrade(*refusal));
    return routeDecision{true, {}};
}

routeDecision route(const routeContext& server, const httpRequest& req, const clientPeer& client) {
    if (namesForeignHost(server, req, "")) return refuseForeignHost();
    const auto target = parseRequestTarget(req.target());
    if (target && namesForeignHost(server, req, target->authority)) return refuseForeignHost();
    if (!target || target->path == "*") {
        httpResponse res = emptyResponse(http::status::bad_request);
        plainTextError(res, http::status::bad_request, "400 Bad Request");
        res.keep_alive(false);
        return answer(std::move(res));
    }
    const std::string clean = cleanPath(target->path);
    if (clean != target->path) {
        std::string location = escapePath(clean);
        if (!target->rawQuery.empty()) location += "?" + target->rawQuery;
        return answer(redirectTo(req, location));
    }
    if (target->path == "/ws") {
        const std::string_view host =
            target->authority.empty() ? std::string_view(req[http::field::host]) : target->authority;
        return handleWS(server, req, target->rawQuery, host, client.text);
    }
    if (target->path == "/pair") return answer(handlePair(server, client.address));
    if (target->path == "/api/check") return answer(handleCheck(server, target->rawQuery, client.text));
    if (target->path == "/api/pair-state") return answer(handlePairState(server, client.address));
    routeDecision files = answer(serveStatic(req, *target));
    files.pageFile = true;
    return files;
}

}  // namespace lirvano
