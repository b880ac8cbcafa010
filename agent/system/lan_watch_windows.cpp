#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include "system/lan_watch.hpp"

namespace lirvano {
namespace {

// NotifyUnicastIpAddressChange calls back on a thread of the system's pool; the callback only
// pokes the follower. CancelMibChangeNotify2 waits for a callback under way, so the poke
// outlives every call.
class unicastAddressNotice final : public addressChangeNotice {
public:
    explicit unicastAddressNotice(std::function<void()> poke) : poke(std::move(poke)) {}
    ~unicastAddressNotice() override {
        if (handle != nullptr) CancelMibChangeNotify2(handle);
    }
    bool start() {
        return NotifyUnicastIpAddressChange(AF_INET, &unicastAddressNotice::called, this, FALSE, &handle) == NO_ERROR;
    }

private:
    static VOID NETIOAPI_API_ called(PVOID context, PMIB_UNICASTIPADDRESS_ROW, MIB_NOTIFICATION_TYPE) {
        static_cast<unicastAddressNotice*>(context)->poke();
    }

    std::function<void()> poke;
    HANDLE handle = nullptr;
};

}  // namespace

std::unique_ptr<addressChangeNotice> watchAddressChanges(std::function<void()> poke) {
    auto notice = std::make_unique<unicastAddressNotice>(std::move(poke));
    if (!notice->start()) return nullptr;  // the minute's look still follows the changes
    return notice;
}

std::chrono::milliseconds addressLookPeriod() { return std::chrono::minutes(1); }

}  // namespace lirvano
