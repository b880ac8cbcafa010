// The agent's PIN and its guards against guessing.
//
// Per client address: the eighth wrong PIN locks that address out for 60 seconds.
// Over all addresses: a budget of wrong PINs, so that an attacker with many addresses (a
// whole IPv6 prefix, or 127/8 on the PC) cannot search the PIN space either. Once the
// budget is spent, PINs from addresses that have not paired within the hour are not
// compared for a pause; every wrong PIN after a pause doubles the next one, until an hour
// passes without a wrong PIN. Phones that paired before keep working meanwhile: an
// address counts as paired for an hour after its last right PIN or phone key, and for as
// long as a session of it is live, and an hour after that. Pairing tokens and phone keys
// (pairing_token.hpp) are never held to any of this.
//
// Both tables are pruned and capped, so that a million addresses cannot grow them.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/pairing_token.hpp"
#include "text/error.hpp"

namespace lirvano {

inline constexpr int lockoutAfter = 8;                        // wrong PINs from one address
inline constexpr auto lockoutTime = std::chrono::seconds(60);
inline constexpr int globalBudget = 30;                       // wrong PINs over all addresses
inline constexpr auto firstPause = std::chrono::minutes(1);   // then 2, 4, 8 ... minutes
inline constexpr auto quietReset = std::chrono::hours(1);     // no wrong PIN for this long: all fresh
inline constexpr std::size_t tableCap = 10000;                // records per table at most
inline constexpr int liveCapPerAddress = 16;                  // sessions past the PIN per address

struct failInfo {
    int count = 0;
    std::chrono::steady_clock::time_point until{};  // zero until the count first reaches 8
    std::chrono::steady_clock::time_point last{};   // the latest wrong PIN counted here
};

struct checkResult {
    bool ok = false;
    bool blocked = false;
    std::chrono::seconds wait{0};  // while blocked: until the PIN is compared again (at least 1 s)
};

class Auth {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Constant-time comparison of the given PIN, and the bookkeeping, under mu. Logs a line
    // when an address is locked out and when the global budget is spent (at most once a
    // minute), never the PIN.
    checkResult Check(const std::string& ip, const std::string& pin);
    const std::string& PIN() const { return pin; }

    // The one-time tokens of the QR codes and the keys phones keep.
    pairingTokens& Tokens() { return tokens; }
    phoneKeys& Keys() { return keys; }
    // A phone key passed: its address counts as paired from now.
    void NotePaired(const std::string& ip);

    // A session past the PIN, counted while it lives: its address counts as paired, and
    // an hour more after its end. `group` is what the cap counts by (an IPv6 /64 as one);
    // an empty group (the PC's own loopback) is not capped.
    class liveSession {
    public:
        liveSession(Auth& owner, std::string ip, std::string group)
            : owner(owner), ip(std::move(ip)), group(std::move(group)) {}
        ~liveSession();
        liveSession(const liveSession&) = delete;
        liveSession& operator=(const liveSession&) = delete;

    private:
        Auth& owner;
        const std::string ip;
        const std::string group;
    };
    // nullptr when the group already holds liveCapPerAddress sessions.
    std::unique_ptr<liveSession> OpenSession(const std::string& ip, const std::string& group);

    // For tests: the number of address records held.
    std::size_t recordCount();

private:
    using timePoint = std::chrono::steady_clock::time_point;
    friend Result<std::unique_ptr<Auth>> NewAuth(const std::string& pin, Auth::Clock clock);
    Auth(std::string pin, Clock clock) : pin(std::move(pin)), clock(std::move(clock)) {}

    bool pairedRecently(const std::string& ip, timePoint now) const;
    void markPaired(const std::string& ip, timePoint now);
    void closeSession(const std::string& ip, const std::string& group);
    std::chrono::seconds waitUntil(timePoint until, timePoint now) const;
    void prune(timePoint now);
    void forgetQuietBudget(timePoint now);
    std::vector<std::string> countWrong(const std::string& ip, bool paired, timePoint now);
    failInfo& freshRecord(const std::string& ip, timePoint now);

    const std::string pin;  // written once before any request task exists
    const Clock clock;      // monotonic; injectable for tests

    std::mutex mu;  // guards everything below
    std::map<std::string, failInfo> fails;  // addresses with wrong PINs since their last right one
    std::map<std::string, timePoint> paired;  // addresses and their latest right PIN
    int budgetUsed = 0;                 // wrong PINs over all addresses since the budget was full
    timePoint lastWrong{};              // the latest wrong PIN from any address
    std::chrono::minutes pause{0};      // the current pause; 0 while the budget lasts
    timePoint pausedUntil{};
    timePoint lastBudgetLog{};
    timePoint lastPrune{};
    std::map<std::string, int> liveByAddress;  // live sessions per address
    std::map<std::string, int> liveByGroup;    // and per capped group

    pairingTokens tokens;  // guarded by their own locks
    phoneKeys keys;
};

// An empty pin draws a random six-digit PIN ("%06d"); any other text is the PIN verbatim.
// The only error is a failure of the OS random source.
Result<std::unique_ptr<Auth>> NewAuth(const std::string& pin, Auth::Clock clock = nullptr);

}  // namespace lirvano
