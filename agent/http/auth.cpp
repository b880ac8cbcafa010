#include "http/auth.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "system/log.hpp"
#include "system/random.hpp"

namespace lirvano {
namespace {

constexpr auto pruneEvery = std::chrono::minutes(1);

// Drops the entry that `age` finds oldest.
template <typename Map, typename Age>
void dropOldest(Map& table, Age age) {
    if (table.empty()) return;
    auto oldest = std::min_element(table.begin(), table.end(),
                                   [&](const auto& a, const auto& b) { return age(a.second) < age(b.second); });
    table.erase(oldest);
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

std::size_t Auth::recordCount() {
    std::lock_guard lock(mu);
    return fails.size();
}

bool Auth::pairedRecently(const std::string& ip, timePoint now) const {
    if (liveByAddress.contains(ip)) return true;
    const auto found = paired.find(ip);
    return found != paired.end() && now - found->second < quietReset;
}

void Auth::markPaired(const std::string& ip, timePoint now) {
    if (paired.size() >= tableCap && !paired.contains(ip)) dropOldest(paired, [](timePoint t) { return t; });
    paired.insert_or_assign(ip, now);
}

void Auth::NotePaired(const std::string& ip) {
    std::lock_guard lock(mu);
    markPaired(ip, clock());
}

// Whole seconds, rounded up, so that a client that waits this long finds the pause over.
std::chrono::seconds Auth::waitUntil(timePoint until, timePoint now) const {
    const auto left = std::chrono::ceil<std::chrono::seconds>(until - now);
    return std::max(left, std::chrono::seconds(1));
}

std::unique_ptr<Auth::liveSession> Auth::OpenSession(const std::string& ip, const std::string& group) {
    std::lock_guard lock(mu);
    if (!group.empty()) {
        int& held = liveByGroup[group];
        if (held >= liveCapPerAddress) return nullptr;
        ++held;
    }
    ++liveByAddress[ip];
    return std::make_unique<liveSession>(*this, ip, group);
}

void Auth::closeSession(const std::string& ip, const std::string& group) {
    std::lock_guard lock(mu);
    if (!group.empty() && --liveByGroup[group] <= 0) liveByGroup.erase(group);
    if (--liveByAddress[ip] <= 0) liveByAddress.erase(ip);
    // A phone that streamed for hours and lost its Wi-Fi finds its address still paired.
    markPaired(ip, clock());
}

Auth::liveSession::~liveSession() { owner.closeSession(ip, group); }

// A record whose lockout is over, or whose wrong PINs are all an hour old, says nothing
// any more: the next wrong PIN would start it afresh anyway.
void Auth::prune(timePoint now) {
    if (now - lastPrune < pruneEvery) return;
    lastPrune = now;
    std::erase_if(fails, [now](const auto& entry) {
        const failInfo& f = entry.second;
        return f.count >= lockoutAfter ? now > f.until : now - f.last >= quietReset;
    });
    std::erase_if(paired, [now](const auto& entry) { return now - entry.second >= quietReset; });
}

// After an hour without a wrong PIN the budget is full again and the pauses start at one
// minute.
void Auth::forgetQuietBudget(timePoint now) {
    if (budgetUsed == 0 && pause.count() == 0) return;
    if (now - lastWrong < quietReset) return;
    budgetUsed = 0;
    pause = std::chrono::minutes(0);
    pausedUntil = {};
}

failInfo& Auth::freshRecord(const std::string& ip, timePoint now) {
    if (fails.size() >= tableCap && !fails.contains(ip)) {
        lastPrune = {};
        prune(now);
        if (fails.size() >= tableCap) dropOldest(fails, [](const failInfo& f) { return f.last; });
    }
    return fails.insert_or_assign(ip, failInfo{}).first->second;
}

// Counts a wrong PIN for the address and for the budget; gives the lines to log.
std::vector<std::string> Auth::countWrong(const std::string& ip, bool pairedIp, timePoint now) {
    std::vector<std::string> lines;
    auto found = fails.find(ip);
    const bool stale = found != fails.end() &&
                       (found->second.count >= lockoutAfter ? now > found->second.until
                                                            : now - found->second.last >= quietReset);
    failInfo& record = (found == fails.end() || stale) ? freshRecord(ip, now) : found->second;
    record.count += 1;
    record.last = now;
    if (record.count >= lockoutAfter) {
        if (record.until <= now) lines.push_back("terlalu banyak PIN salah dari " + ip + ": alamat itu dikunci 1 menit");
        record.until = now + lockoutTime;
    }

    lastWrong = now;
    const bool spending = pause.count() != 0 && !(pairedIp && now < pausedUntil);
    if (pause.count() == 0) budgetUsed += 1;
    if (budgetUsed >= globalBudget && (pause.count() == 0 || spending)) {
        pause = pause.count() == 0 ? std::chrono::duration_cast<std::chrono::minutes>(firstPause) : pause * 2;
        pause = std::min(pause, std::chrono::duration_cast<std::chrono::minutes>(quietReset));
        pausedUntil = now + pause;
        if (lastBudgetLog == timePoint{} || now - lastBudgetLog >= std::chrono::minutes(1)) {
            lastBudgetLog = now;
            lines.push_back("terlalu banyak PIN salah dari berbagai alamat: PIN dari HP baru ditolak " +
                            std::to_string(pause.count()) + " menit");
        }
    }
    return lines;
}

checkResult Auth::Check(const std::string& ip, const std::string& given) {
    std::vector<std::string> lines;
    {
        std::lock_guard lock(mu);
        const auto now = clock();
        prune(now);
        forgetQuietBudget(now);
        const auto found = fails.find(ip);
        const bool pairedIp = pairedRecently(ip, now);
        if (found != fails.end() && now < found->second.until) return {false, true, waitUntil(found->second.until, now)};
        if (!pairedIp && now < pausedUntil) return {false, true, waitUntil(pausedUntil, now)};

        if (equalInConstantTime(given, pin)) {
            if (found != fails.end()) fails.erase(found);
            markPaired(ip, now);
            return {true, false};
        }
        lines = countWrong(ip, pairedIp, now);
    }
    for (const std::string& line : lines) logLine(line);  // outside the lock: the log may be slow
    return {false, false};
}

}  // namespace lirvano
