// The hint about networks that Windows marks Public.
#include "system/network_profile.hpp"

#include <gtest/gtest.h>

namespace lirvano {
namespace {

TEST(NetworkProfile, HintNamesEveryPublicNetworkAndNothingElse) {
    const std::string tail =
        " bertipe Publik di Windows, firewall bisa menolak HP; ubah ke Pribadi di Pengaturan > Jaringan & Internet";
    const struct {
        std::vector<connectedNetwork> networks;
        std::optional<std::string> hint;
    } table[] = {
        {{}, std::nullopt},
        {{{"Rumah", false}}, std::nullopt},
        {{{"Kafe WiFi", true}}, "petunjuk: jaringan \"Kafe WiFi\"" + tail},
        {{{"Rumah", false}, {"Kantor \"5G\"", true}, {"Network 2", true}},
         "petunjuk: jaringan \"Kantor \\\"5G\\\"\", \"Network 2\"" + tail},
        {{{"", true}}, "petunjuk: jaringan ini" + tail},
        {{{"", true}, {"Kafe", true}}, "petunjuk: jaringan \"Kafe\"" + tail},
    };
    for (const auto& row : table) EXPECT_EQ(publicNetworkHint(row.networks), row.hint);
}

// The phone's URL is on one adapter: a Public network on another (a VPN's, a second
// adapter's) blocks no phone and is not named; only the phone's own network is.
TEST(NetworkProfile, HintNamesTheNetworkOfThePhonesAdapter) {
    const std::string tail =
        " bertipe Publik di Windows, firewall bisa menolak HP; ubah ke Pribadi di Pengaturan > Jaringan & Internet";
    const std::string wifi = "{11111111-2222-3333-4444-555555555555}";
    const std::string vpn = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
    const std::vector<connectedNetwork> homeAndPublicVpn = {{"Rumah", false, {wifi}}, {"Kantor VPN", true, {vpn}}};
    const std::vector<connectedNetwork> cafeAndVpn = {{"Kafe", true, {wifi}}, {"Kantor VPN", true, {vpn}}};
    const struct {
        std::vector<connectedNetwork> networks;
        std::string phoneAdapter;
        std::optional<std::string> hint;
    } table[] = {
        {homeAndPublicVpn, wifi, std::nullopt},
        {cafeAndVpn, wifi, "petunjuk: jaringan \"Kafe\"" + tail},
        {cafeAndVpn, "{11111111-2222-3333-4444-555555555555}", "petunjuk: jaringan \"Kafe\"" + tail},
        {cafeAndVpn, "{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee}", "petunjuk: jaringan \"Kantor VPN\"" + tail},
        // An adapter no network runs through (not known to the list): every Public one counts.
        {homeAndPublicVpn, "{99999999-2222-3333-4444-555555555555}", "petunjuk: jaringan \"Kantor VPN\"" + tail},
        {homeAndPublicVpn, "", "petunjuk: jaringan \"Kantor VPN\"" + tail},
    };
    for (const auto& row : table) EXPECT_EQ(publicNetworkHint(row.networks, row.phoneAdapter), row.hint) << row.phoneAdapter;
}

TEST(NetworkProfile, ThisSystemsListIsReadable) {
    // Linux has none; wine 8 lists its networks as Public and without names.
    const auto networks = connectedNetworks();
    bool anyPublic = false;
    for (const auto& n : networks) anyPublic = anyPublic || n.isPublic;
    EXPECT_EQ(publicNetworkHint(networks).has_value(), anyPublic);
}

}  // namespace
}  // namespace lirvano
