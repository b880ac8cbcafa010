// The agent's PIN and its guard against guessing: wrong PINs are counted per client
// address, and the eighth locks that address out for 60 seconds.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "error.hpp"

namespace lirvano {

struct failInfo {
    int count = 0;
    std::chrono::steady_clock::time_point until{};  // zero until the count first reaches 8
};

struct checkResult {
    bool ok = false;
    bool blocked = false;
};

class Auth {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Constant-time comparison of the given PIN, and the lockout bookkeeping, under mu.
    checkResult Check(const std::string& ip, const std::string& pin);
    const std::string& PIN() const { return pin; }

private:
    friend Result<std::unique_ptr<Auth>> NewAuth(const std::string& pin, Auth::Clock clock);
    Auth(std::string pin, Clock clock) : pin(std::move(pin)), clock(std::move(clock)) {}

    const std::string pin;  // written once before any request task exists
    const Clock clock;      // monotonic; injectable for tests
    std::mutex mu;          // guards fails
    std::map<std::string, failInfo> fails;
};

// An empty pin draws a random six-digit PIN ("%06d"); any other text is the PIN verbatim.
// The only error is a failure of the OS random source.
Result<std::unique_ptr<Auth>> NewAuth(const std::string& pin, Auth::Clock clock = nullptr);

}  // namespace lirvano
