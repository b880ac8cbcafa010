#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <fstream>
#include <set>
#include <sstream>

#include "system/lan.hpp"

namespace lirvano {
namespace {

// The interfaces that hold a default route, from the kernel's IPv4 routing table.
std::set<std::string> defaultRouteInterfaces() {
    std::set<std::string> names;
    std::ifstream table("/proc/net/route");
    std::string line;
    std::getline(table, line);  // the header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refCount, use, metric, mask;
        if (fields >> name >> destination >> gateway >> flags >> refCount >> use >> metric >> mask &&
            destination == "00000000" && mask == "00000000") {
            names.insert(name);
        }
    }
    return names;
}

}  // namespace

std::optional<int> platformAdapterRank(const networkAdapter& adapter) { return linuxAdapterRank(adapter); }

std::vector<networkAdapter> networkAdapters() {
    std::vector<networkAdapter> adapters;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return adapters;
    const std::set<std::string> routed = defaultRouteInterfaces();
    auto adapterNamed = [&](const std::string& name) -> networkAdapter& {
        for (auto& a : adapters)
            if (a.name == name) return a;
        networkAdapter& a = adapters.emplace_back();
        a.name = name;
        a.gateway = routed.count(name) > 0;
        return a;
    };
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            const auto* b = reinterpret_cast<const std::uint8_t*>(&in->sin_addr);
            adapterNamed(entry->ifa_name).addresses.emplace_back(b, b + 4);
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            const auto* b = reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr);
            adapterNamed(entry->ifa_name).addresses.emplace_back(b, b + 16);
        }
    }
    ::freeifaddrs(list);
    return adapters;
}

}  // namespace lirvano
