// What lets a phone in without the PIN, so that neither can be kept out by an attacker who
// spends the PIN's budget:
//
// - a pairing token: a long random one-time text that the QR codes carry in the URL's
//   fragment (never sent in a request line, a Referer or a log). The page trades it for a
//   phone key; a spent token is worthless, so one left in a browser's history opens
//   nothing.
// - a phone key: a long random text the agent gives a phone for a right PIN or token,
//   valid for this run of the agent. The page keeps it and shows it instead of the PIN.
//
// Neither is held to the PIN's lockout or budget: at 128 random bits each, guessing one
// is hopeless at any rate. Both lists are capped, the oldest entry dropped first, and
// compared in constant time. Each is guarded by its own mutex, as the banner's token is
// drawn on the main thread while the network thread serves.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "text/error.hpp"

namespace lirvano {

inline constexpr std::size_t secretBytes = 16;        // written as 32 lower-case hex digits
inline constexpr std::size_t pairingTokenCap = 16;    // unspent tokens at most
inline constexpr std::size_t phoneKeyCap = 1024;      // phone keys at most

// A fresh random secret of secretBytes from the OS source, in hex.
Result<std::string> drawSecret();

// Whether two texts are equal, in a time that depends only on their lengths.
bool equalInConstantTime(std::string_view a, std::string_view b);

// A capped list of secrets; the oldest goes when a new one finds it full.
class secretList {
public:
    explicit secretList(std::size_t cap) : cap(cap) {}
    Result<std::string> Draw();
    // Whether the secret is on the list; `spend` takes it off when it is.
    bool Holds(std::string_view secret, bool spend);
    std::size_t size();

private:
    const std::size_t cap;
    std::mutex mu;  // guards secrets
    std::vector<std::string> secrets;  // oldest first
};

class pairingTokens {
public:
    Result<std::string> Issue() { return list.Draw(); }
    // True once for each issued token: it is spent by the trade.
    bool Redeem(std::string_view token) { return !token.empty() && list.Holds(token, true); }

private:
    secretList list{pairingTokenCap};
};

class phoneKeys {
public:
    Result<std::string> Mint() { return list.Draw(); }
    bool Known(std::string_view key) { return !key.empty() && list.Holds(key, false); }
    std::size_t count() { return list.size(); }

private:
    secretList list{phoneKeyCap};
};

}  // namespace lirvano
