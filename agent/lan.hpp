// LAN address discovery: the private IPv4 addresses a phone on the same network can reach
// the PC at, the preferred route's address first.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lirvano {

// An address as the OS gives it: 4 bytes (IPv4) or 16 bytes (IPv6).
using ipBytes = std::vector<std::uint8_t>;

// The LAN addresses in dotted-decimal form: the route probe's local address (when private),
// then the interface addresses not yet listed. May be empty.
std::vector<std::string> lanIPs();

// The rules, apart from the OS: reduce each offered address to IPv4 (IPv4-mapped IPv6 is
// taken as its last four bytes, any other IPv6 dropped), keep it if private (10/8,
// 172.16/12, 192.168/16), drop repeats.
std::vector<std::string> pickLanAddresses(const std::optional<ipBytes>& routeProbe,
                                          const std::vector<ipBytes>& interfaceAddresses);
std::optional<std::string> privateIPv4Text(const ipBytes& address);

// The source address the PC would use to reach 192.0.2.1 (a UDP connect sends nothing).
std::optional<ipBytes> routeProbeAddress();

// Unicast addresses of every interface that is up and not loopback, in the OS's order.
// lan_linux.cpp / lan_windows.cpp.
std::vector<ipBytes> interfaceAddresses();

}  // namespace lirvano
