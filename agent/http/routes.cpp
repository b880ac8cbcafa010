#include "http/routes.hpp"

#include <algorithm>
#include <chrono>

#include <boost/beast/http/field.hpp>

#include "http/host_check.hpp"
#include "http/pair_page.hpp"
#include "http/same_origin.hpp"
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
// authority of an absolute-form target (empty when the target has none or cannot be
// read). A request without either (HTTP/1.0) names none.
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

constexpr std::string_view crossSiteRefusedText = "permintaan dari situs lain ditolak";

// A right PIN or token earns a key that passes from then on, whatever the PIN's budget.
// Without one (the OS random source failed) the phone still passes this time.
httpResponse withNewKey(Auth& auth, httpResponse res) {
    if (Result<std::string> key = auth.Keys().Mint()) res.set(phoneKeyHeader, *key);
    return res;
}

std::string minutesText(std::chrono::seconds wait) {
    return std::to_string((wait.count() + 59) / 60) + " menit";
}

// What the session cap counts by: an IPv6 client can take any address of its /64, so
// the prefix is one; the PC's own loopback is not capped (empty).
std::string sessionGroup(const boost::asio::ip::address& address) {
    const auto plain = plainAddress(address);
    if (plain.is_loopback()) return "";
    if (!plain.is_v6()) return plain.to_string();
    auto bytes = plain.to_v6().to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

}  // namespace

httpResponse handleCheck(const routeContext& server, const httpRequest& req, std::string_view rawQuery,
                         std::string_view host, const clientPeer& client) {
    httpResponse res = emptyResponse(http::status::no_content);
    res.set(http::field::cache_control, "no-store");
    setPageGuards(res);
    if (!sameOriginRequest(req, host, requestKind::plain)) {
        plainTextError(res, http::status::forbidden, crossSiteRefusedText);
        return res;
    }
    Auth& auth = *server.auth;
    const std::string ip = client.text;
    if (const auto token = req.find(pairingTokenHeader); token != req.end()) {
        if (!auth.Tokens().Redeem(token->value())) {
            res.result(http::status::unauthorized);
            return res;
        }
        auth.NotePaired(ip);
        return withNewKey(auth, std::move(res));
    }
    if (const auto key = req.find(phoneKeyHeader); key != req.end() && !key->value().empty()) {
        if (!auth.Keys().Known(key->value())) {
            res.result(http::status::unauthorized);
            return res;
        }
        auth.NotePaired(ip);
        return res;
    }
    const checkResult check = auth.Check(ip, pinOf(rawQuery));
    if (check.blocked) {
        res.result(http::status::too_many_requests);
        res.set(http::field::retry_after, std::to_string(check.wait.count()));
        return res;
    }
    if (!check.ok) {
        res.result(http::status::unauthorized);
        return res;
    }
    return withNewKey(auth, std::move(res));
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
    Result<std::string> token = server.auth->Tokens().Issue();
    if (!token) {
        plainTextError(res, http::status::internal_server_error, token.error().message());
        return res;
    }
    Result<std::string> page = renderPairPage(server.auth->PIN(), *token, server.bases);
    if (!page) {
        plainTextError(res, http::status::internal_server_error, page.error().message());
        return res;
    }
    res.set(http::field::cache_control, "no-store");
    res.set(http::field::content_type, "text/html; charset=utf-8");
    setPageGuards(res);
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
                       std::string_view host, const clientPeer& client) {
    // A page of another site is refused before its PIN is looked at, so that it can
    // neither learn from the answer nor lock a phone's address out.
    if (!sameOriginRequest(req, host, requestKind::webSocket)) return answer(refuseUpgrade(http::status::forbidden));
    Auth& auth = *server.auth;
    httpResponse res = emptyResponse(http::status::ok);
    if (const auto key = queryValue(rawQuery, "key")) {
        if (!auth.Keys().Known(*key)) {
            plainTextError(res, http::status::unauthorized, "kunci HP tidak berlaku");
            return answer(std::move(res));
        }
        auth.NotePaired(client.text);
    } else {
        const checkResult check = auth.Check(client.text, pinOf(rawQuery));
        if (check.blocked) {
            res.set(http::field::retry_after, std::to_string(check.wait.count()));
            plainTextError(res, http::status::too_many_requests,
                           "terlalu banyak percobaan PIN, tunggu " + minutesText(check.wait));
            return answer(std::move(res));
        }
        if (!check.ok) {
            plainTextError(res, http::status::unauthorized, "PIN salah");
            return answer(std::move(res));
        }
    }
    if (const auto refusal = checkUpgrade(req, host)) return answer(refuseUpgrade(*refusal));
    auto live = auth.OpenSession(client.text, sessionGroup(client.address));
    if (!live) {
        plainTextError(res, http::status::service_unavailable, "terlalu banyak sesi dari alamat ini");
        return answer(std::move(res));
    }
    routeDecision upgrade{true, {}};
    upgrade.live = std::move(live);
    return upgrade;
}

routeDecision route(const routeContext& server, const httpRequest& req, const clientPeer& client) {
    const auto target = parseRequestTarget(req.target());
    if (namesForeignHost(server, req, target ? std::string_view(target->authority) : "")) return refuseForeignHost();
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
    // The name the request was sent to: an absolute target's authority wins over Host.
    const std::string_view host =
        target->authority.empty() ? std::string_view(req[http::field::host]) : target->authority;
    if (target->path == "/ws") return handleWS(server, req, target->rawQuery, host, client);
    if (target->path == "/pair") return answer(handlePair(server, client.address));
    if (target->path == "/api/check") return answer(handleCheck(server, req, target->rawQuery, host, client));
    if (target->path == "/api/pair-state") return answer(handlePairState(server, client.address));
    return answer(serveStatic(req, *target));
}

}  // namespace lirvano
