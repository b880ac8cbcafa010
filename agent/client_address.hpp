// The client address of a request: the host part of the peer's address. It keys the PIN
// lockout, names a phone in the log and decides the pairing page's loopback check.
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

namespace lirvano {

// The peer as host:port, an IPv6 host in brackets ("[::1]:51000"). The listener is dual
// stack, so an IPv4 peer arrives as an IPv4-mapped IPv6 address; it is written in its
// plain IPv4 form ("127.0.0.1:51000"), as the phone itself knows it.
std::string peerAddressText(const boost::asio::ip::tcp::endpoint& peer);

// The host part of a host:port text, split at the last colon, the brackets of an IPv6
// host removed. A text that is not of that form (no port, a colon too many, stray
// brackets) is the client address as it is.
std::string clientAddress(std::string_view peer);

}  // namespace lirvano
