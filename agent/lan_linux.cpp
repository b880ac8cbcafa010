#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "lan.hpp"

namespace lirvano {

std::vector<ipBytes> interfaceAddresses() {
    std::vector<ipBytes> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return addresses;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            const auto* b = reinterpret_cast<const std::uint8_t*>(&in->sin_addr);
            addresses.emplace_back(b, b + 4);
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            const auto* b = reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr);
            addresses.emplace_back(b, b + 16);
        }
    }
    ::freeifaddrs(list);
    return addresses;
}

}  // namespace lirvano
