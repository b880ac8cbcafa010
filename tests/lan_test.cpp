#include <gtest/gtest.h>

#include "system/lan.hpp"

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

// --- Ranking the adapters -------------------------------------------------------------------

networkAdapter windowsAdapter(const char* name, const char* description, std::uint32_t ifType, bool hardware,
                              bool gateway, std::vector<ipBytes> addresses) {
    networkAdapter a;
    a.name = name;
    a.description = description;
    a.ifType = ifType;
    a.hardware = hardware;
    a.gateway = gateway;
    a.addresses = std::move(addresses);
    return a;
}

networkAdapter linuxAdapter(const char* name, bool defaultRoute, std::vector<ipBytes> addresses) {
    networkAdapter a;
    a.name = name;
    a.gateway = defaultRoute;
    a.addresses = std::move(addresses);
    return a;
}

// A laptop as Windows lists it: VPN, Hyper-V/WSL, VirtualBox and VMware adapters around its
// Wi-Fi and Ethernet, all with private addresses.
const std::vector<networkAdapter> busyLaptop = {
    windowsAdapter("vEthernet (WSL)", "Hyper-V Virtual Ethernet Adapter", 6, false, false, {v4(172, 29, 96, 1)}),
    windowsAdapter("VirtualBox Host-Only Network", "VirtualBox Host-Only Ethernet Adapter", 6, false, false,
                   {v4(192, 168, 56, 1)}),
    windowsAdapter("VMware Network Adapter VMnet8", "VMware Virtual Ethernet Adapter for VMnet8", 6, false, false,
                   {v4(192, 168, 150, 1)}),
    windowsAdapter("OpenVPN", "TAP-Windows Adapter V9", 6, false, true, {v4(10, 8, 0, 6)}),
    windowsAdapter("WireGuard", "WireGuard Tunnel", 53, false, false, {v4(10, 66, 0, 2)}),
    windowsAdapter("Teredo", "Teredo Tunneling Pseudo-Interface", 131, false, false, {mapped(10, 9, 9, 9)}),
    windowsAdapter("Dial-up", "WAN Miniport (PPP)", 23, false, true, {v4(10, 64, 1, 1)}),
    windowsAdapter("Ethernet 2", "USB Ethernet without a gateway", 6, true, false, {v4(192, 168, 2, 10)}),
    windowsAdapter("Wi-Fi", "Intel(R) Wi-Fi 6 AX201 160MHz", 71, true, true, {v4(192, 168, 1, 20)}),
    windowsAdapter("Ethernet", "Realtek PCIe GbE Family Controller", 6, true, true, {v4(10, 0, 0, 5)}),
    windowsAdapter("vEthernet (External)", "Hyper-V Virtual Ethernet Adapter #2", 6, false, true,
                   {v4(192, 168, 3, 7)}),
};

TEST(LanRanking, WindowsWifiAndEthernetFirstVirtualAndTunnelsLeftOut) {
    // The full-tunnel VPN's address is the route probe's: it is not used.
    EXPECT_EQ(rankLanAddresses(v4(10, 8, 0, 6), busyLaptop, windowsAdapterRank),
              (std::vector<std::string>{"192.168.1.20", "10.0.0.5", "192.168.3.7", "192.168.2.10"}));
    // The probe's address on a kept adapter still comes first.
    EXPECT_EQ(rankLanAddresses(v4(10, 0, 0, 5), busyLaptop, windowsAdapterRank),
              (std::vector<std::string>{"10.0.0.5", "192.168.1.20", "192.168.3.7", "192.168.2.10"}));
    EXPECT_EQ(rankLanAddresses(v4(192, 168, 2, 10), busyLaptop, windowsAdapterRank).front(), "192.168.2.10");
    EXPECT_EQ(rankLanAddresses(std::nullopt, {}, windowsAdapterRank), std::vector<std::string>{});
}

TEST(LanRanking, WindowsRankTable) {
    const struct {
        networkAdapter adapter;
        std::optional<int> rank;
    } table[] = {
        {windowsAdapter("Wi-Fi", "", 71, true, true, {}), 0},
        {windowsAdapter("Ethernet", "", 6, true, true, {}), 0},
        {windowsAdapter("vEthernet (External)", "Hyper-V", 6, false, true, {}), 1},
        {windowsAdapter("Cellular", "Mobile Broadband", 243, true, true, {}), 1},
        {windowsAdapter("Ethernet", "", 6, true, false, {}), 2},
        {windowsAdapter("Wi-Fi", "", 71, true, false, {}), 2},
        {windowsAdapter("vEthernet (Default Switch)", "Hyper-V", 6, false, false, {}), std::nullopt},
        {windowsAdapter("PPP", "", 23, true, true, {}), std::nullopt},
        {windowsAdapter("Tunnel", "", 131, false, true, {}), std::nullopt},
        {windowsAdapter("Virtual", "", 53, false, true, {}), std::nullopt},
        {windowsAdapter("Local Area Connection", "TAP-Win32 Adapter OAS", 6, false, true, {}), std::nullopt},
        {windowsAdapter("Ethernet 3", "Cisco AnyConnect Secure Mobility Client Virtual Miniport Adapter", 6, false,
                        true, {}), std::nullopt},
    };
    for (const auto& row : table)
        EXPECT_EQ(windowsAdapterRank(row.adapter), row.rank) << row.adapter.name << " / " << row.adapter.description;
}

// The PC's Mobile hotspot lends the phones a network of its own: a virtual Wi-Fi adapter
// without a gateway on 192.168.137.1. Its address is kept, after the LAN's.
TEST(LanRanking, TheMobileHotspotsAddressIsKeptForThePhones) {
    const networkAdapter hotspot = windowsAdapter("Local Area Connection* 10", "Microsoft Wi-Fi Direct Virtual Adapter #2",
                                                  71, false, false, {v4(192, 168, 137, 1)});
    EXPECT_EQ(windowsAdapterRank(hotspot), 3);
    std::vector<networkAdapter> adapters = busyLaptop;
    adapters.insert(adapters.begin(), hotspot);
    EXPECT_EQ(rankLanAddresses(std::nullopt, adapters, windowsAdapterRank),
              (std::vector<std::string>{"192.168.1.20", "10.0.0.5", "192.168.3.7", "192.168.2.10", "192.168.137.1"}));
    EXPECT_EQ(rankLanAddresses(std::nullopt, {hotspot}, windowsAdapterRank), std::vector<std::string>{"192.168.137.1"});
    // Other host-only networks stay out, whatever their address.
    EXPECT_EQ(windowsAdapterRank(windowsAdapter("vEthernet (Default Switch)", "Hyper-V", 6, false, false,
                                                {v4(192, 168, 138, 1)})),
              std::nullopt);
}

TEST(Lan, TheAdapterOfAnAddressIsFoundById) {
    std::vector<networkAdapter> adapters = busyLaptop;
    adapters[8].id = "{WIFI}";
    adapters[9].id = "{ETHERNET}";
    EXPECT_EQ(adapterIdHolding("192.168.1.20", adapters), "{WIFI}");
    EXPECT_EQ(adapterIdHolding("10.0.0.5", adapters), "{ETHERNET}");
    EXPECT_EQ(adapterIdHolding("192.168.99.1", adapters), "");
}

TEST(LanRanking, LinuxBridgesAndTunnelsOnlyWithTheDefaultRoute) {
    const std::vector<networkAdapter> host = {
        linuxAdapter("docker0", false, {v4(172, 17, 0, 1)}),
        linuxAdapter("br-5f2a9c", false, {v4(172, 18, 0, 1)}),
        linuxAdapter("virbr0", false, {v4(192, 168, 122, 1)}),
        linuxAdapter("veth12ab", false, {v4(10, 200, 0, 1)}),
        linuxAdapter("tun0", false, {v4(10, 8, 0, 2)}),
        linuxAdapter("enp3s0", false, {v4(192, 168, 2, 10)}),
        linuxAdapter("wlp2s0", true, {v4(192, 168, 1, 20), mapped(192, 168, 1, 20)}),
    };
    EXPECT_EQ(rankLanAddresses(v4(192, 168, 1, 20), host, linuxAdapterRank),
              (std::vector<std::string>{"192.168.1.20", "192.168.2.10"}));
    // With the VPN holding the default route, the probe picks it and it is kept.
    std::vector<networkAdapter> vpn = host;
    vpn[4].gateway = true;
    vpn[6].gateway = false;
    EXPECT_EQ(rankLanAddresses(v4(10, 8, 0, 2), vpn, linuxAdapterRank),
              (std::vector<std::string>{"10.8.0.2", "192.168.2.10", "192.168.1.20"}));
    EXPECT_EQ(linuxAdapterRank(linuxAdapter("wg0", false, {})), std::nullopt);
    EXPECT_EQ(linuxAdapterRank(linuxAdapter("eth0", false, {})), 1);
}

TEST(Lan, DiscoveryOnThisMachineGivesOnlyPrivateAddresses) {
    for (const std::string& address : lanIPs()) {
        EXPECT_TRUE(address.starts_with("10.") || address.starts_with("172.") || address.starts_with("192.168."))
            << address;
    }
}

}  // namespace
}  // namespace lirvano
