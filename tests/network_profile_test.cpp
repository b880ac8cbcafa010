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

TEST(NetworkProfile, ThisSystemsListIsReadable) {
    // Linux has none; wine 8 lists its networks as Public and without names.
    const auto networks = connectedNetworks();
    bool anyPublic = false;
    for (const auto& n : networks) anyPublic = anyPublic || n.isPublic;
    EXPECT_EQ(publicNetworkHint(networks).has_value(), anyPublic);
}

}  // namespace
}  // namespace lirvano
