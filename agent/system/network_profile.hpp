// Whether the PC's network is one that Windows marks Public: its firewall then blocks
// phones (unless the user allowed Public networks too), and the PC cannot see a phone that
// never gets through. A hint at start names the cause.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lirvano {

struct connectedNetwork {
    std::string name;
    bool isPublic = false;
    std::vector<std::string> adapterIds;  // the adapters it is connected through, "{...}"
};

// The networks the PC is connected to now, as Windows' network list reports them; empty
// where there is no such list (Linux) or it cannot be read. network_profile_windows.cpp /
// network_profile_linux.cpp.
std::vector<connectedNetwork> connectedNetworks();

// The hint line for the Public networks among them, or none. When phoneAdapterId names the
// adapter of the phone's URL and a network runs through it, only that network counts: a
// Public network elsewhere (a VPN's, a second adapter's) blocks no phone.
std::optional<std::string> publicNetworkHint(const std::vector<connectedNetwork>& networks,
                                             const std::string& phoneAdapterId = "");

}  // namespace lirvano
