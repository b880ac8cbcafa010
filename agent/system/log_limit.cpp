/*
 * Keeps the time each text was last logged and decides from it whether a line may be logged now.
 */
#include "system/log_limit.hpp"

#include <algorithm>

namespace lirvano {

bool repeatLimit::allows(const std::string& line, clock::time_point now) {
    if (auto seen = lastLogged.find(line); seen != lastLogged.end()) {
        // A refused repeat leaves the time alone, so a line that comes every second still passes
        // once per period.
        if (now - seen->second < period) return false;
        seen->second = now;
        return true;
    }
    if (lastLogged.size() >= textsKept) {
        lastLogged.erase(std::min_element(lastLogged.begin(), lastLogged.end(),
                                          [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
    lastLogged.emplace(line, now);
    return true;
}

}  // namespace lirvano
