#include "system/lan_watch.hpp"

namespace lirvano {

addressFollower::addressFollower(addressList initial, std::function<addressList()> look,
                                 std::function<void(const addressList&)> changed, std::chrono::milliseconds period)
    : look(std::move(look)), changed(std::move(changed)), period(period), last(std::move(initial)) {
    follower = std::thread([this] { run(); });
}

addressFollower::~addressFollower() {
    {
        std::lock_guard lock(mu);
        ending = true;
    }
    wake.notify_all();
    follower.join();
}

void addressFollower::poke() {
    {
        std::lock_guard lock(mu);
        poked = true;
    }
    wake.notify_all();
}

void addressFollower::run() {
    std::unique_lock lock(mu);
    bool lookAgainSoon = false;  // after a poke: once more when the adapter has settled
    for (;;) {
        const std::chrono::milliseconds timeout = lookAgainSoon ? settleAfterPoke : period;
        const bool woken = wake.wait_for(lock, timeout, [this] { return poked || ending; });
        if (ending) return;
        lookAgainSoon = woken;
        poked = false;
        lock.unlock();
        addressList now = look();
        if (now != last) {
            last = now;
            changed(last);
        }
        lock.lock();
    }
}

}  // namespace lirvano
