// Following the PC's addresses: a change is told once, from a poke or the periodic look.
#include "system/lan_watch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "app/banner.hpp"

namespace lirvano {
namespace {

using namespace std::chrono_literals;

class scriptedAddresses {
public:
    void set(addressList now) {
        std::lock_guard lock(mu);
        current = std::move(now);
    }
    addressList look() {
        std::lock_guard lock(mu);
        ++looks;
        return current;
    }
    void told(const addressList& now) {
        std::lock_guard lock(mu);
        changes.push_back(now);
    }
    std::vector<addressList> changesSoFar() {
        std::lock_guard lock(mu);
        return changes;
    }
    int looksSoFar() {
        std::lock_guard lock(mu);
        return looks;
    }

private:
    std::mutex mu;
    addressList current;
    std::vector<addressList> changes;
    int looks = 0;
};

bool waitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 400 && !done(); ++i) std::this_thread::sleep_for(5ms);
    return done();
}

// An agent started before the Wi-Fi connected has no address; the OS's notice brings the
// new one, which is told once, and so is its loss.
TEST(AddressFollower, TellsEachChangeOnceAfterAPoke) {
    scriptedAddresses os;
    addressFollower follower({}, [&] { return os.look(); }, [&](const addressList& now) { os.told(now); }, 1h);
    follower.poke();
    ASSERT_TRUE(waitUntil([&] { return os.looksSoFar() >= 1; }));
    EXPECT_TRUE(os.changesSoFar().empty()) << "nothing changed";
    os.set({"192.168.1.20"});
    follower.poke();
    ASSERT_TRUE(waitUntil([&] { return os.changesSoFar().size() == 1; }));
    follower.poke();
    const int looked = os.looksSoFar();
    ASSERT_TRUE(waitUntil([&] { return os.looksSoFar() > looked; }));
    os.set({"192.168.1.31", "10.0.0.5"});
    follower.poke();
    ASSERT_TRUE(waitUntil([&] { return os.changesSoFar().size() == 2; }));
    EXPECT_EQ(os.changesSoFar(),
              (std::vector<addressList>{{"192.168.1.20"}, {"192.168.1.31", "10.0.0.5"}}));
}

// Where the OS gives no notice, the periodic look finds the change.
TEST(AddressFollower, ThePeriodicLookFindsAChangeWithoutAPoke) {
    scriptedAddresses os;
    os.set({"192.168.1.20"});
    addressFollower follower({"192.168.1.20"}, [&] { return os.look(); },
                             [&](const addressList& now) { os.told(now); }, 20ms);
    os.set({"192.168.1.77"});
    ASSERT_TRUE(waitUntil([&] { return os.changesSoFar().size() == 1; }));
    EXPECT_EQ(os.changesSoFar().front(), addressList{"192.168.1.77"});
}

// A DHCP lease renewed with a new address mid-poke: the look after the settling time still
// sees the last step.
TEST(AddressFollower, LooksOnceMoreAfterTheAdapterSettled) {
    scriptedAddresses os;
    addressFollower follower({}, [&] { return os.look(); }, [&](const addressList& now) { os.told(now); }, 1h);
    follower.poke();
    ASSERT_TRUE(waitUntil([&] { return os.looksSoFar() == 1; }));
    os.set({"192.168.1.40"});
    for (int i = 0; i < 800 && os.changesSoFar().empty(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(os.changesSoFar(), std::vector<addressList>{{"192.168.1.40"}});
}

TEST(AddressFollower, EndsPromptlyWhenDestroyed) {
    const auto start = std::chrono::steady_clock::now();
    {
        addressFollower follower({}, [] { return addressList{}; }, [](const addressList&) {}, 1h);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(AddressFollower, LooksOftenEnoughWithoutANotice) {
#ifdef _WIN32
    EXPECT_EQ(addressLookPeriod(), std::chrono::milliseconds(60000));
    EXPECT_NE(watchAddressChanges([] {}), nullptr) << "NotifyUnicastIpAddressChange refused";
#else
    EXPECT_EQ(addressLookPeriod(), std::chrono::milliseconds(5000));
#endif
}

TEST(AddressChangeLine, NamesTheNewUrlsOrTheirLoss) {
    EXPECT_EQ(addressChangeLine("123456", {"http://192.168.1.31:8765"}),
              "alamat jaringan berubah, Buka di HP: http://192.168.1.31:8765/?pin=123456");
    EXPECT_EQ(addressChangeLine("1", {"http://10.0.0.2:80", "http://192.168.1.3:80", "http://172.16.0.9:80"}),
              "alamat jaringan berubah, Buka di HP: http://10.0.0.2:80/?pin=1 (atau http://192.168.1.3:80/?pin=1, "
              "http://172.16.0.9:80/?pin=1)");
    EXPECT_EQ(addressChangeLine("1", {}),
              "alamat jaringan hilang: Tidak menemukan alamat WiFi/LAN. Pastikan laptop terhubung ke jaringan.");
}

}  // namespace
}  // namespace lirvano
