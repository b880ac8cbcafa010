#include "system/network_profile.hpp"

namespace lirvano {

// Linux has no network categories that a firewall follows by default.
std::vector<connectedNetwork> connectedNetworks() { return {}; }

}  // namespace lirvano
