/*
 * Checks the helpers that turn a socket's peer into text and an address, and that cut the host
 * back out of such text. The tests are tables: a literal is passed through one helper and compared
 * with the expected result. IPv4-mapped IPv6 peers, which a dual-stack socket reports for IPv4
 * clients, recur because they must come out as plain IPv4.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/client_address.hpp"

namespace lirvano {
namespace {

namespace net = boost::asio;

// An IPv6 host gets brackets so that the port's colon stays distinct from the address's own: ::1
// with port 51000 becomes [::1]:51000. A mapped peer loses its prefix first and so needs none.
TEST(ClientAddress, PeerIsWrittenAsHostColonPortWithPlainIpv4ForMappedPeers) {
    const struct {
        const char* address;
        unsigned short port;
        const char* text;
    } cases[] = {
        {"127.0.0.1", 51000, "127.0.0.1:51000"},
        {"::ffff:127.0.0.1", 51000, "127.0.0.1:51000"},
        {"::ffff:192.168.1.7", 80, "192.168.1.7:80"},
        {"::1", 51000, "[::1]:51000"},
        {"fe80::1", 9, "[fe80::1]:9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(peerAddressText({net::ip::make_address(c.address), c.port}), c.text) << c.address;
    }
}

TEST(ClientAddress, LoopbackIs127Slash8ItsMappedFormOrColonColon1) {
    const struct {
        const char* address;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true},        {"127.255.0.1", true},       {"127.0.0.5", true},
        {"::1", true},              {"0:0:0:0:0:0:0:1", true},   {"::ffff:127.0.0.1", true},
        {"::ffff:127.0.0.5", true}, {"::ffff:7f00:1", true},     {"192.168.1.20", false},
        {"::ffff:10.0.0.1", false}, {"::127.0.0.1", false},  // IPv4-compatible, not IPv4-mapped
        {"fe80::1", false},         {"::", false},               {"0.0.0.0", false},
        {"126.0.0.1", false},       {"128.0.0.1", false},        {"::2", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plainAddress(net::ip::make_address(c.address)).is_loopback(), c.loopback) << c.address;
    }
}

TEST(ClientAddress, ClientIsThePlainAddressWithItsText) {
    const struct {
        const char* address;
        const char* plain;
        const char* text;
    } cases[] = {
        {"::ffff:127.0.0.1", "127.0.0.1", "127.0.0.1"},
        {"192.168.1.7", "192.168.1.7", "192.168.1.7"},
        {"::1", "::1", "::1"},
        {"fe80::1", "fe80::1", "fe80::1"},
    };
    for (const auto& c : cases) {
        const clientPeer client = clientOf({net::ip::make_address(c.address), 51000});
        EXPECT_EQ(client.address, net::ip::make_address(c.plain)) << c.address;
        EXPECT_EQ(client.text, c.text) << c.address;
    }
}

// Cutting [::1]:80:90 at its last colon would leave [::1]:80, which opens with a bracket but does
// not end with one, so the whole text comes back unchanged.
TEST(ClientAddress, HostPartIsSplitAtTheLastColonOrTheWholeTextIsKept) {
    const struct {
        const char* peer;
        const char* address;
    } cases[] = {
        {"127.0.0.1:51000", "127.0.0.1"},
        {"[::1]:51000", "::1"},
        {"[fe80::1%eth0]:9", "fe80::1%eth0"},
        {"host:80", "host"},
        {":80", ""},
        {"127.0.0.1", "127.0.0.1"},      // no port
        {"::1", "::1"},                  // colons but no brackets
        {"[::1]", "[::1]"},              // brackets but no port
        {"[::1]:80:90", "[::1]:80:90"},  // a colon too many
        {"[::1:80", "[::1:80"},          // no closing bracket
        {"a]b:80", "a]b:80"},            // stray bracket
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(clientAddress(c.peer), c.address) << c.peer;
}

}  // namespace
}  // namespace lirvano
