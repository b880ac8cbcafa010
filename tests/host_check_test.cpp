#include <gtest/gtest.h>

#include "http/host_check.hpp"

namespace lirvano {
namespace {

TEST(HostCheck, AcceptsAddressesLocalhostAndThePcsOwnNames) {
    const struct {
        const char* host;
        bool allowed;
    } cases[] = {
        {"127.0.0.1", true},
        {"127.0.0.1:8765", true},
        {"192.168.1.20:8765", true},
        {"[::1]:8765", true},
        {"[fe80::1]", true},
        {"localhost", true},
        {"LocalHost:8765", true},
        {"localhost.:8765", true},
        {"phone.localhost:1", true},
        {"pc-1", true},
        {"PC-1.:8765", true},
        {"pc-1.local", true},
        {"PC-1.LAN:8765", true},
        {"pc-1.home.arpa.", true},
        {"pc-1:", true},  // an empty port is still a port
        {" pc-1 ", true},
        {"evil.example", false},
        {"evil.example:8765", false},
        {"127.0.0.1.evil.example", false},
        {"pc-1.evil.example", false},
        {"evil-pc-1", false},
        {"pc-1x", false},
        {"pc-1.local.evil", false},
        {"localhost.evil.example", false},
        {"xlocalhost", false},
        {"", false},
        {":8765", false},
        {"pc-1:http", false},
        {"pc-1..", false},
        {"[::1", false},
        {"[::1]x", false},
        {"[evil.example]", false},
        {"::1", false},  // an IPv6 host must be in brackets
        {"pc-1:80:80", false},
        {"user@pc-1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(hostAllowed(c.host, "PC-1"), c.allowed) << c.host;
}

TEST(HostCheck, WithoutAPcNameOnlyAddressesAndLocalhostPass) {
    EXPECT_TRUE(hostAllowed("localhost:8765", ""));
    EXPECT_TRUE(hostAllowed("10.0.0.1", ""));
    EXPECT_FALSE(hostAllowed("local", ""));
    EXPECT_FALSE(hostAllowed(".local", ""));
    EXPECT_FALSE(hostAllowed("anything", ""));
}

}  // namespace
}  // namespace lirvano
