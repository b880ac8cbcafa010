// LAN address discovery: the private IPv4 addresses a phone on the same network can reach
// the PC at, the preferred route's address first.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lirvano {

// An address as the OS gives it: 4 bytes (IPv4) or 16 bytes (IPv6).
using ipBytes = std::vector<std::uint8_t>;

// The LAN addresses in dotted-decimal form: the route probe's local address (when private
// and on an adapter that is kept), then the addresses of the kept adapters by rank, those
// not yet listed. May be empty.
std::vector<std::string> lanIPs();

// One network adapter that is up and not loopback, as the platform lists it, with what the
// ranking looks at.
struct networkAdapter {
    std::string name;            // Linux: the interface name; Windows: the friendly name
    std::string description;     // Windows: the driver's description
    std::uint32_t ifType = 0;    // Windows: the IANA interface type
    bool hardware = false;       // Windows: backed by a physical device
    bool gateway = false;        // Windows: has a default gateway; Linux: holds the default route
    std::string id;              // Windows: the adapter's GUID, "{...}" as Windows writes it
    std::vector<ipBytes> addresses;  // unicast, in the OS's order
};

// Where an adapter's addresses go: lower ranks first; none leaves the adapter out. A phone
// reaches the PC over its Wi-Fi or Ethernet, never over a VPN tunnel, nor over a virtual
// network that leads only to virtual machines or containers on the PC itself.
using adapterRankFunc = std::function<std::optional<int>(const networkAdapter&)>;
// Physical Ethernet and Wi-Fi with a gateway first, then any other adapter with a gateway,
// then physical ones without, then the PC's own Mobile hotspot (or Internet Connection
// Sharing: a virtual adapter without a gateway on 192.168.137.x, the network the PC lends
// to its phones); tunnels, PPP, virtual types, VPN drivers and other virtual adapters
// without a gateway (host-only networks: Hyper-V's Default Switch and WSL, VirtualBox,
// VMware) are left out.
std::optional<int> windowsAdapterRank(const networkAdapter& adapter);
// Container and VM bridges (docker0, br-*, virbr*, veth*, ...) and tunnels (tun*, wg*, ...)
// are left out unless they hold the default route; the holder of the default route first.
std::optional<int> linuxAdapterRank(const networkAdapter& adapter);
// The platform's own rule of the two.
std::optional<int> platformAdapterRank(const networkAdapter& adapter);

// The addresses of the kept adapters in rank order (the OS's order within a rank), the
// probe's first when one of them holds it, through the rules of pickLanAddresses.
std::vector<std::string> rankLanAddresses(const std::optional<ipBytes>& routeProbe,
                                          const std::vector<networkAdapter>& adapters,
                                          const adapterRankFunc& rank);

// The rules, apart from the OS: reduce each offered address to IPv4 (IPv4-mapped IPv6 is
// taken as its last four bytes, any other IPv6 dropped), keep it if private (10/8,
// 172.16/12, 192.168/16), drop repeats.
std::vector<std::string> pickLanAddresses(const std::optional<ipBytes>& routeProbe,
                                          const std::vector<ipBytes>& interfaceAddresses);
std::optional<std::string> privateIPv4Text(const ipBytes& address);

// The id of the adapter that holds the address (dotted decimal); empty when none does.
std::string adapterIdHolding(const std::string& address, const std::vector<networkAdapter>& adapters);

// The source address the PC would use to reach 192.0.2.1 (a UDP connect sends nothing).
std::optional<ipBytes> routeProbeAddress();

// Every adapter that is up and not loopback, in the OS's order. lan_linux.cpp /
// lan_windows.cpp.
std::vector<networkAdapter> networkAdapters();

}  // namespace lirvano
