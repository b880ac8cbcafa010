// Raw bytes as one HTTP request, read by the parser the agent serves with and answered by
// the router (routes, PIN check, pairing page, WebSocket handshake checks) and, when the
// router would hand it on, by the page files directly, all in memory. Every answer must be one the serving loop can write: a
// known status, header values without line breaks, a body that matches its
// Content-Length, and a 307 Location that stays on this host.
//
// Input layout: byte 0 picks the client address (loopback or not, IPv4 or IPv6); the rest
// is the request as it arrives on the connection.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/write.hpp>

#include "http/auth.hpp"
#include "fuzz_check.hpp"
#include "hub/hub.hpp"
#include "http/request_target.hpp"
#include "http/routes.hpp"
#include "net/server.hpp"
#include "http/static_files.hpp"

namespace lirvano {
namespace {

namespace http = boost::beast::http;

// One agent for the whole run, as on a PC: wrong PINs of earlier inputs count, so the
// lockout path is reached as well.
struct agent {
    std::unique_ptr<Auth> auth = std::move(*NewAuth("123456"));
    Server server;
    agent() {
        server.routes.auth = auth.get();
        server.routes.bases = {"http://192.168.1.20:8765"};
        server.routes.hostName = "a";  // the host most of the corpus names
    }
};

bool hasLineBreakOrNul(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The serving loop writes only the header for HEAD, so a route may leave a body there;
// the page files promise an empty one with the length GET would send.
void checkResponse(const httpResponse& res, const httpRequest& req, bool pageFiles) {
    FUZZ_REQUIRE(http::obsolete_reason(res.result()) != std::string_view("<unknown-status>"));
    for (const auto& field : res) {
        FUZZ_REQUIRE(!field.name_string().empty());
        FUZZ_REQUIRE(!hasLineBreakOrNul(field.value()));
    }
    if (const auto length = res.find(http::field::content_length); length != res.end()) {
        const std::string text(length->value());
        FUZZ_REQUIRE(!text.empty() && text.find_first_not_of("0123456789") == std::string::npos);
        if (req.method() != http::verb::head) FUZZ_REQUIRE(std::stoull(text) == res.body().size());
    }
    if (pageFiles && req.method() == http::verb::head) FUZZ_REQUIRE(res.body().empty());
    if (res.result() == http::status::temporary_redirect) {
        const std::string_view location = res[http::field::location];
        // An absolute path on this host: "//host/..." would send the phone elsewhere.
        FUZZ_REQUIRE(location.starts_with("/") && !location.starts_with("//"));
    }

    // Written exactly the way the serving loop writes it, without prepare_payload().
    std::ostringstream wire;
    httpResponse copy = res;
    wire << copy;
    FUZZ_REQUIRE(wire.str().starts_with("HTTP/1."));
}

}  // namespace
}  // namespace lirvano

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lirvano;
    static agent pc;
    static const clientPeer clients[] = {
        clientOf({boost::asio::ip::make_address("::ffff:127.0.0.1"), 50000}),
        clientOf({boost::asio::ip::make_address("::1"), 50000}),
        clientOf({boost::asio::ip::make_address("::ffff:192.168.1.30"), 50000}),
        clientOf({boost::asio::ip::make_address("fe80::1%1"), 50000}),
    };
    if (size < 1) return 0;
    const clientPeer& client = clients[data[0] % std::size(clients)];

    http::request_parser<http::string_body> parser;
    parser.eager(true);
    parser.header_limit(16 * 1024);
    parser.body_limit(64 * 1024);
    boost::beast::error_code ec;
    parser.put(boost::asio::buffer(data + 1, size - 1), ec);
    if (ec || !parser.is_done()) return 0;
    const httpRequest req = parser.release();

    const routeDecision decision = route(pc.server.routes, req, client);
    if (decision.upgrade) {
        FUZZ_REQUIRE(req.method() == http::verb::get);
    } else {
        checkResponse(decision.response, req, false);
    }
    const auto target = parseRequestTarget(req.target());
    if (target && cleanPath(target->path) == target->path) checkResponse(serveStatic(req, *target), req, true);
    return 0;
}
