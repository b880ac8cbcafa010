#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <memory>

#include "system/lan.hpp"
#include "system/utf16_windows.hpp"

namespace lirvano {
namespace {

// Whether Windows counts the adapter as a physical device (not Hyper-V's, VirtualBox's or
// a VPN's software adapter).
bool isHardware(const NET_LUID& luid) {
    MIB_IF_ROW2 row{};
    row.InterfaceLuid = luid;
    return GetIfEntry2(&row) == NO_ERROR && row.InterfaceAndOperStatusFlags.HardwareInterface;
}

}  // namespace

std::optional<int> platformAdapterRank(const networkAdapter& adapter) { return windowsAdapterRank(adapter); }

std::vector<networkAdapter> networkAdapters() {
    std::vector<networkAdapter> adapters;
    ULONG size = 16 * 1024;
    std::unique_ptr<unsigned char[]> buffer;
    ULONG status = ERROR_BUFFER_OVERFLOW;
    // The list can grow between the size query and the call: retry a few times.
    for (int attempt = 0; attempt < 4 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer = std::make_unique<unsigned char[]>(size);
        status = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                                                     GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_INCLUDE_GATEWAYS,
                                      nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()), &size);
    }
    if (status != NO_ERROR) return adapters;
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()); adapter; adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
        networkAdapter& a = adapters.emplace_back();
        if (adapter->FriendlyName) a.name = toUtf8(adapter->FriendlyName);
        if (adapter->Description) a.description = toUtf8(adapter->Description);
        if (adapter->AdapterName) a.id = adapter->AdapterName;
        a.ifType = adapter->IfType;
        a.hardware = isHardware(adapter->Luid);
        a.gateway = adapter->FirstGatewayAddress != nullptr;
        for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
            const sockaddr* sa = unicast->Address.lpSockaddr;
            if (!sa) continue;
            if (sa->sa_family == AF_INET) {
                const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
                const auto* b = reinterpret_cast<const std::uint8_t*>(&in->sin_addr);
                a.addresses.emplace_back(b, b + 4);
            } else if (sa->sa_family == AF_INET6) {
                const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
                const auto* b = reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr);
                a.addresses.emplace_back(b, b + 16);
            }
        }
    }
    return adapters;
}

}  // namespace lirvano
