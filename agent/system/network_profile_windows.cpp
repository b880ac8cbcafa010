/*
 * Reads the connected networks from Windows' Network List Manager over COM. connectedNetworks
 * starts a thread that enters an apartment, walks the enumerator and fills in name, adapter ids
 * and category, and it joins that thread before returning. A failure before the walk gives an
 * empty list, while a name or category that cannot be read leaves its network in the list.
 */
#include <winsock2.h>
#include <windows.h>

#include <netlistmgr.h>
#include <oleauto.h>

#include <cstdio>
#include <thread>

#include "system/network_profile.hpp"
#include "system/com_windows.hpp"
#include "system/utf16_windows.hpp"

namespace lirvano {
namespace {

// Written out rather than taken from the SDK's import libraries.
constexpr GUID clsidNetworkListManager = {
    0xDCB00C01, 0x570F, 0x4A9B, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};
constexpr GUID iidINetworkListManager = {
    0xDCB00000, 0x570F, 0x4A9B, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", as GetAdaptersAddresses names the adapter.
std::string guidText(const GUID& g) {
    // The text takes 38 characters, 32 digits with 4 hyphens and 2 braces, and the terminating
    // zero makes 39.
    char text[40];
    std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

std::vector<std::string> adapterIdsOf(INetwork& network) {
    std::vector<std::string> ids;
    released<IEnumNetworkConnections> connections;
    if (FAILED(network.GetNetworkConnections(&connections.p)) || !connections.p) return ids;
    for (int i = 0; i < 16; ++i) {  // one per adapter the network is reached through
        released<INetworkConnection> connection;
        ULONG fetched = 0;
        // At the end of the list Next gives S_FALSE, which SUCCEEDED would let pass, so the test
        // is for S_OK itself.
        if (connections.p->Next(1, &connection.p, &fetched) != S_OK || fetched != 1 || !connection.p) break;
        GUID adapter{};
        if (SUCCEEDED(connection.p->GetAdapterId(&adapter))) ids.push_back(guidText(adapter));
    }
    return ids;
}

std::vector<connectedNetwork> readNetworks() {
    std::vector<connectedNetwork> networks;
    // Declared before the COM pointers, so it is destroyed after them on every return path.
    const apartment com(COINIT_MULTITHREADED);
    if (!com.entered) return networks;
    released<INetworkListManager> manager;
    if (FAILED(CoCreateInstance(clsidNetworkListManager, nullptr, CLSCTX_ALL, iidINetworkListManager,
                                reinterpret_cast<void**>(&manager.p))) ||
        !manager.p) {
        return networks;
    }
    released<IEnumNetworks> list;
    if (FAILED(manager.p->GetNetworks(NLM_ENUM_NETWORK_CONNECTED, &list.p)) || !list.p) return networks;
    for (int i = 0; i < 64; ++i) {  // a PC is connected to a handful at most
        released<INetwork> network;
        ULONG fetched = 0;
        if (list.p->Next(1, &network.p, &fetched) != S_OK || fetched != 1 || !network.p) break;
        connectedNetwork& n = networks.emplace_back();
        BSTR name = nullptr;
        if (SUCCEEDED(network.p->GetName(&name)) && name) n.name = toUtf8(name);
        // SysFreeString accepts null, so a failed GetName needs no branch of its own.
        SysFreeString(name);
        n.adapterIds = adapterIdsOf(*network.p);
        NLM_NETWORK_CATEGORY category = NLM_NETWORK_CATEGORY_PRIVATE;
        // A category that cannot be read counts as not Public, so a failed call raises no hint.
        n.isPublic = SUCCEEDED(network.p->GetCategory(&category)) && category == NLM_NETWORK_CATEGORY_PUBLIC;
    }
    return networks;
}

}  // namespace

std::vector<connectedNetwork> connectedNetworks() {
    // On a thread of its own, so that its COM apartment is its own whatever the caller's is.
    std::vector<connectedNetwork> networks;
    // The thread fills the caller's local by reference; the join ends that write before the list
    // is returned.
    std::thread reader([&] { networks = readNetworks(); });
    reader.join();
    return networks;
}

}  // namespace lirvano
