// The client of a connection: the peer's address as Asio gives it, and its text. The text
// keys the PIN lockout and names a phone in the log; the address decides the pairing
// page's loopback check.
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace lirvano {

// The listener is dual stack, so an IPv4 peer arrives as an IPv4-mapped IPv6 address
// (::ffff:a.b.c.d); this gives it in its plain IPv4 form, as the phone itself knows it, and
// any other address as it is. Its is_loopback() is then true for 127.0.0.0/8 and ::1 alone.
boost::asio::ip::address plainAddress(const boost::asio::ip::address& address);

// A connection's client: the peer's plain address and its text.
struct clientPeer {
    boost::asio::ip::address address;
    std::string text;  // the host part of peerAddressText: "127.0.0.1", "::1", "fe80::1%eth0"
};

clientPeer clientOf(const boost::asio::ip::tcp::endpoint& peer);

// The peer as host:port, an IPv6 host in brackets ("[::1]:51000"), an IPv4-mapped peer in
// its plain IPv4 form ("127.0.0.1:51000").
std::string peerAddressText(const boost::asio::ip::tcp::endpoint& peer);

// The host part of a host:port text, split at the last colon, the brackets of an IPv6
// host removed. A text that is not of that form (no port, a colon too many, stray
// brackets) is the client address as it is.
std::string clientAddress(std::string_view peer);

}  // namespace lirvano
