#include <gtest/gtest.h>

#include "lan.hpp"

namespace lirvano {
namespace {

ipBytes v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return {a, b, c, d}; }

ipBytes mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    ipBytes bytes(16, 0);
    bytes[10] = bytes[11] = 0xFF;
    bytes[12] = a, bytes[13] = b, bytes[14] = c, bytes[15] = d;
    return bytes;
}

TEST(Lan, PrivateRanges) {
    const struct {
        ipBytes address;
        const char* text;  // nullptr: not a LAN address
    } table[] = {
        {v4(10, 0, 0, 1), "10.0.0.1"},
        {v4(172, 16, 0, 1), "172.16.0.1"},
        {v4(172, 31, 255, 254), "172.31.255.254"},
        {v4(172, 32, 0, 1), nullptr},
        {v4(172, 15, 255, 255), nullptr},
        {v4(192, 168, 1, 20), "192.168.1.20"},
        {v4(192, 169, 1, 20), nullptr},
        {v4(169, 254, 3, 4), nullptr},
        {v4(8, 8, 8, 8), nullptr},
        {v4(127, 0, 0, 1), nullptr},
        {mapped(192, 168, 0, 7), "192.168.0.7"},
        {ipBytes{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, nullptr},
        {ipBytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 1}, nullptr},  // IPv4-compatible, not mapped
        {ipBytes{1, 2, 3}, nullptr},
    };
    for (const auto& row : table) {
        auto text = privateIPv4Text(row.address);
        if (row.text) {
            ASSERT_TRUE(text.has_value()) << row.text;
            EXPECT_EQ(*text, row.text);
        } else {
            EXPECT_FALSE(text.has_value()) << (text ? *text : "");
        }
    }
}

TEST(Lan, ProbeAddressComesFirstAndRepeatsAreDropped) {
    auto picked = pickLanAddresses(v4(192, 168, 1, 20),
                                   {v4(10, 1, 2, 3), mapped(192, 168, 1, 20), v4(8, 8, 8, 8), v4(10, 1, 2, 3)});
    EXPECT_EQ(picked, (std::vector<std::string>{"192.168.1.20", "10.1.2.3"}));
}

TEST(Lan, PublicProbeAddressContributesNothing) {
    auto picked = pickLanAddresses(v4(203, 0, 113, 5), {v4(172, 20, 0, 2)});
    EXPECT_EQ(picked, (std::vector<std::string>{"172.20.0.2"}));
    EXPECT_TRUE(pickLanAddresses(std::nullopt, {v4(169, 254, 0, 1)}).empty());
}

TEST(Lan, DiscoveryOnThisMachineGivesOnlyPrivateAddresses) {
    for (const std::string& address : lanIPs()) {
        EXPECT_TRUE(address.starts_with("10.") || address.starts_with("172.") || address.starts_with("192.168."))
            << address;
    }
}

}  // namespace
}  // namespace lirvano
