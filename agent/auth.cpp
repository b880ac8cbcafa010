#include "auth.hpp"

#include <cstdio>

#include "random.hpp"

namespace lirvano {
namespace {

constexpr int lockoutAfter = 8;
constexpr auto lockoutTime = std::chrono::seconds(60);

// Visits every byte whatever differs, so the time taken depends only on the length.
bool constantTimeEqual(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

}  // namespace

Result<std::unique_ptr<Auth>> NewAuth(const std::string& pin, Auth::Clock clock) {
    if (!clock) clock = [] { return std::chrono::steady_clock::now(); };
    std::string chosen = pin;
    if (chosen.empty()) {
        Result<std::uint32_t> draw = secureRandomBelow(1000000);
        if (!draw) return draw.error();
        char digits[8];
        std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(*draw));
        chosen = digits;
    }
    return std::unique_ptr<Auth>(new Auth(std::move(chosen), std::move(clock)));
}

checkResult Auth::Check(const std::string& ip, const std::string& given) {
    std::lock_guard lock(mu);
    const auto now = clock();
    auto found = fails.find(ip);
    if (found != fails.end() && now < found->second.until) return {false, true};

    if (constantTimeEqual(given, pin)) {
        if (found != fails.end()) fails.erase(found);
        return {true, false};
    }

    const bool expired = found != fails.end() && now > found->second.until &&
                         found->second.count >= lockoutAfter;
    if (found == fails.end() || expired) {
        found = fails.insert_or_assign(ip, failInfo{}).first;
    }
    failInfo& record = found->second;
    record.count += 1;
    if (record.count >= lockoutAfter) record.until = now + lockoutTime;
    return {false, false};
}

}  // namespace lirvano
