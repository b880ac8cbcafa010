#include "http/client_address.hpp"

#include <optional>

namespace lirvano {
namespace {

// The host of "host:port" or "[host]:port"; nullopt when the text is not of that form.
std::optional<std::string_view> splitHost(std::string_view hostPort) {
    constexpr auto npos = std::string_view::npos;
    const std::size_t lastColon = hostPort.rfind(':');
    if (lastColon == npos) return std::nullopt;
    std::string_view host;
    std::size_t openAllowedFrom = 0, closeAllowedFrom = 0;
    if (hostPort[0] == '[') {
        const std::size_t close = hostPort.find(']');
        if (close == npos || close + 1 != lastColon) return std::nullopt;
        host = hostPort.substr(1, close - 1);
        openAllowedFrom = 1;
        closeAllowedFrom = close + 1;
    } else {
        host = hostPort.substr(0, lastColon);
        if (host.find(':') != npos) return std::nullopt;
    }
    if (hostPort.find('[', openAllowedFrom) != npos) return std::nullopt;
    if (hostPort.find(']', closeAllowedFrom) != npos) return std::nullopt;
    return host;
}

}  // namespace

boost::asio::ip::address plainAddress(const boost::asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    }
    return address;
}

clientPeer clientOf(const boost::asio::ip::tcp::endpoint& peer) {
    return clientPeer{plainAddress(peer.address()), clientAddress(peerAddressText(peer))};
}

std::string peerAddressText(const boost::asio::ip::tcp::endpoint& peer) {
    const boost::asio::ip::address address = plainAddress(peer.address());
    const std::string port = std::to_string(peer.port());
    if (address.is_v6()) return "[" + address.to_string() + "]:" + port;
    return address.to_string() + ":" + port;
}

std::string clientAddress(std::string_view peer) {
    if (const auto host = splitHost(peer)) return std::string(*host);
    return std::string(peer);
}

}  // namespace lirvano
