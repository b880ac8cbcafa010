/*
 * Builds the hint in two steps: whether a listed network runs through the phone's adapter, then
 * which Public networks count.
 */
#include "system/network_profile.hpp"

#include <algorithm>
#include <cctype>

#include "text/quote.hpp"

namespace lirvano {

namespace {

// Ids compare without regard to case, so "{0a..." equals "{0A..."; tolower is undefined for a
// negative char, hence the casts.
bool sameId(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool runsThrough(const connectedNetwork& n, const std::string& adapterId) {
    return std::any_of(n.adapterIds.begin(), n.adapterIds.end(),
                       [&](const std::string& id) { return sameId(id, adapterId); });
}

}  // namespace

std::optional<std::string> publicNetworkHint(const std::vector<connectedNetwork>& networks,
                                             const std::string& phoneAdapterId) {
    // An adapter id that no network lists leaves the filter below off, and every Public network
    // counts.
    const bool phonesNetworkKnown =
        !phoneAdapterId.empty() &&
        std::any_of(networks.begin(), networks.end(), [&](const connectedNetwork& n) { return runsThrough(n, phoneAdapterId); });
    bool anyPublic = false;
    std::string names;
    for (const connectedNetwork& n : networks) {
        if (!n.isPublic) continue;
        if (phonesNetworkKnown && !runsThrough(n, phoneAdapterId)) continue;
        // Set before the name is looked at: a Public network without a name still gives the hint,
        // with "ini" when no name was collected.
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
