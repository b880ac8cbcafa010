#include "lan.hpp"

#include <set>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

namespace lirvano {

std::optional<std::string> privateIPv4Text(const ipBytes& address) {
    std::array<std::uint8_t, 4> v4{};
    if (address.size() == 4) {
        std::copy(address.begin(), address.end(), v4.begin());
    } else if (address.size() == 16) {
        for (int i = 0; i < 10; ++i) {
            if (address[i] != 0) return std::nullopt;
        }
        if (address[10] != 0xFF || address[11] != 0xFF) return std::nullopt;
        std::copy(address.begin() + 12, address.end(), v4.begin());
    } else {
        return std::nullopt;
    }
    const bool isPrivate = v4[0] == 10 || (v4[0] == 172 && (v4[1] & 0xF0) == 16) ||
                           (v4[0] == 192 && v4[1] == 168);
    if (!isPrivate) return std::nullopt;
    return std::to_string(v4[0]) + "." + std::to_string(v4[1]) + "." + std::to_string(v4[2]) + "." +
           std::to_string(v4[3]);
}

std::vector<std::string> pickLanAddresses(const std::optional<ipBytes>& routeProbe,
                                          const std::vector<ipBytes>& interfaceAddresses) {
    std::vector<std::string> result;
    std::set<std::string> taken;
    auto offer = [&](const ipBytes& address) {
        std::optional<std::string> text = privateIPv4Text(address);
        if (text && taken.insert(*text).second) result.push_back(*text);
    };
    if (routeProbe) offer(*routeProbe);
    for (const ipBytes& address : interfaceAddresses) offer(address);
    return result;
}

std::optional<ipBytes> routeProbeAddress() {
    namespace ip = boost::asio::ip;
    boost::asio::io_context io;
    ip::udp::socket socket(io);
    boost::system::error_code ec;
    socket.open(ip::udp::v4(), ec);
    if (ec) return std::nullopt;
    socket.connect(ip::udp::endpoint(ip::make_address_v4("192.0.2.1"), 9), ec);
    if (ec) return std::nullopt;
    const ip::udp::endpoint local = socket.local_endpoint(ec);
    if (ec) return std::nullopt;
    const auto bytes = local.address().to_v4().to_bytes();
    return ipBytes(bytes.begin(), bytes.end());
}

std::vector<std::string> lanIPs() { return pickLanAddresses(routeProbeAddress(), interfaceAddresses()); }

}  // namespace lirvano
