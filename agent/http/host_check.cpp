#include "http/host_check.hpp"

#include <optional>
#include <string>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/beast/core/string.hpp>

#include "text/web_text.hpp"

namespace lirvano {
namespace {

namespace beast = boost::beast;

// Names compare without regard to ASCII case.
bool endsWithName(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && beast::iequals(text.substr(text.size() - suffix.size()), suffix);
}

std::string_view trimSpace(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool isIpv6Literal(std::string_view text) {
    boost::system::error_code ec;
    boost::asio::ip::make_address_v6(std::string(text), ec);
    return !ec;
}

bool isIpv4Literal(std::string_view text) {
    boost::system::error_code ec;
    boost::asio::ip::make_address_v4(std::string(text), ec);
    return !ec;
}

bool isOwnName(std::string_view name, std::string_view pcName) {
    if (beast::iequals(name, "localhost") || endsWithName(name, ".localhost")) return true;
    if (pcName.empty() || name.size() < pcName.size() || !beast::iequals(name.substr(0, pcName.size()), pcName))
        return false;
    const std::string_view rest = name.substr(pcName.size());
    return rest.empty() || beast::iequals(rest, ".local") || beast::iequals(rest, ".lan") ||
           beast::iequals(rest, ".home.arpa");
}

}  // namespace

bool hostAllowed(std::string_view host, std::string_view pcName) {
    host = trimSpace(host);
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        const std::string_view after = host.substr(close + 1);
        if (!after.empty() && !(after[0] == ':' && isAsciiDigits(after.substr(1)))) return false;
        return isIpv6Literal(host.substr(1, close - 1));
    }
    if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        if (!isAsciiDigits(host.substr(colon + 1))) return false;
        host = host.substr(0, colon);
    }
    if (host.empty() || host.find(':') != std::string_view::npos) return false;
    if (isIpv4Literal(host)) return true;
    if (host.ends_with('.')) host.remove_suffix(1);
    if (pcName.ends_with('.')) pcName.remove_suffix(1);
    return isOwnName(host, pcName);
}

}  // namespace lirvano
