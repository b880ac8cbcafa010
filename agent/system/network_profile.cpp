#include "system/network_profile.hpp"

#include "text/quote.hpp"

namespace lirvano {

std::optional<std::string> publicNetworkHint(const std::vector<connectedNetwork>& networks) {
    bool anyPublic = false;
    std::string names;
    for (const connectedNetwork& n : networks) {
        if (!n.isPublic) continue;
        anyPublic = true;
        if (n.name.empty()) continue;
        if (!names.empty()) names += ", ";
        names += quoteQ(n.name);
    }
    if (!anyPublic) return std::nullopt;
    return "petunjuk: jaringan " + (names.empty() ? std::string("ini") : names) +
           " bertipe Publik di Windows, firewall bisa menolak HP; ubah ke Pribadi di Pengaturan > Jaringan & "
           "Internet";
}

}  // namespace lirvano
