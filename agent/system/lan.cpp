#include "system/lan.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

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

namespace {

bool containsAny(const std::string& text, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view w) { return text.find(w) != std::string::npos; });
}

bool startsWithAny(const std::string& text, std::initializer_list<std::string_view> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return text.starts_with(p); });
}

// Windows' Mobile hotspot and Internet Connection Sharing give the PC 192.168.137.1 on the
// network they lend out.
bool isSharingAddress(const ipBytes& a) { return a.size() == 4 && a[0] == 192 && a[1] == 168 && a[2] == 137; }

// IANA interface types.
constexpr std::uint32_t ifTypeEthernet = 6, ifTypePpp = 23, ifTypeVirtual = 53, ifTypeWifi = 71,
                        ifTypeTunnel = 131;

}  // namespace

std::optional<int> windowsAdapterRank(const networkAdapter& a) {
    if (a.ifType == ifTypePpp || a.ifType == ifTypeTunnel || a.ifType == ifTypeVirtual) return std::nullopt;
    // VPN drivers that present themselves as Ethernet.
    if (containsAny(a.description, {"TAP-Windows", "TAP-Win32", "Wintun", "WireGuard", "OpenVPN", "Tailscale",
                                    "ZeroTier", "AnyConnect", "PANGP", "Fortinet", "VPN"}))
        return std::nullopt;
    const bool lan = a.ifType == ifTypeEthernet || a.ifType == ifTypeWifi;
    if (a.hardware && lan && a.gateway) return 0;
    // Hyper-V's external switch carries the PC's own LAN on a virtual adapter.
    if (a.gateway) return 1;
    if (a.hardware) return 2;
    if (std::any_of(a.addresses.begin(), a.addresses.end(), isSharingAddress)) return 3;
    return std::nullopt;
}

std::string adapterIdHolding(const std::string& address, const std::vector<networkAdapter>& adapters) {
    for (const networkAdapter& adapter : adapters) {
        for (const ipBytes& held : adapter.addresses) {
            if (privateIPv4Text(held) == address) return adapter.id;
        }
    }
    return {};
}

std::optional<int> linuxAdapterRank(const networkAdapter& a) {
    if (a.gateway) return 0;
    if (startsWithAny(a.name, {"docker", "br-", "virbr", "veth", "vboxnet", "vmnet", "lxcbr", "lxdbr", "cni",
                               "flannel", "cali", "podman", "tun", "tap", "wg", "tailscale", "zt", "ppp"}))
        return std::nullopt;
    return 1;
}

std::vector<std::string> rankLanAddresses(const std::optional<ipBytes>& routeProbe,
                                          const std::vector<networkAdapter>& adapters,
                                          const adapterRankFunc& rank) {
    std::map<int, std::vector<ipBytes>> byRank;  // std::map: ranks in order, OS order within one
    for (const networkAdapter& adapter : adapters) {
        if (std::optional<int> r = rank(adapter)) {
            auto& list = byRank[*r];
            list.insert(list.end(), adapter.addresses.begin(), adapter.addresses.end());
        }
    }
    std::vector<ipBytes> kept;
    for (auto& [r, list] : byRank) kept.insert(kept.end(), list.begin(), list.end());
    // A probe address outside every kept adapter is a tunnel's or a left-out adapter's.
    const bool probeKept = routeProbe && std::find(kept.begin(), kept.end(), *routeProbe) != kept.end();
    return pickLanAddresses(probeKept ? routeProbe : std::nullopt, kept);
}

std::vector<std::string> lanIPs() { return rankLanAddresses(routeProbeAddress(), networkAdapters(), platformAdapterRank); }

}  // namespace lirvano
