// Follows the PC's LAN addresses while the agent runs: an agent started before the Wi-Fi
// connected, or given a new address by DHCP, must show and serve the addresses the phones
// can reach now, not the ones of its start.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lirvano {

using addressList = std::vector<std::string>;

// Tells, from a thread of its own, of each change of what `look` gives: at every poke
// (the OS's notice that an address came or went) and, as a safety net or where the OS
// gives no notice, every `period`. Looks once more a moment after a poke, as an adapter
// that just came up gets its address in steps.
class addressFollower {
public:
    addressFollower(addressList initial, std::function<addressList()> look,
                    std::function<void(const addressList&)> changed, std::chrono::milliseconds period);
    ~addressFollower();
    addressFollower(const addressFollower&) = delete;
    addressFollower& operator=(const addressFollower&) = delete;

    // Any thread, the OS's callback included: look now.
    void poke();

    static constexpr auto settleAfterPoke = std::chrono::seconds(2);

private:
    void run();

    std::function<addressList()> look;
    std::function<void(const addressList&)> changed;
    const std::chrono::milliseconds period;
    addressList last;  // the follower thread's
    std::mutex mu;     // guards poked and ending
    std::condition_variable wake;
    bool poked = false;
    bool ending = false;
    std::thread follower;
};

// The OS's notice of address changes, for as long as the object lives; nullptr where the
// platform gives none (Linux: the periodic look does it). lan_watch_linux.cpp /
// lan_watch_windows.cpp.
class addressChangeNotice {
public:
    virtual ~addressChangeNotice() = default;
};
std::unique_ptr<addressChangeNotice> watchAddressChanges(std::function<void()> poke);

// How often the addresses are looked at without a notice: Linux 5 s, Windows a minute.
std::chrono::milliseconds addressLookPeriod();

}  // namespace lirvano
