// Lines that come again and again (a capture that fails every second while no output device
// is there) would push the PIN and the phone's address off the console. The first line of
// each text is logged, the same text again at most once per period.
#pragma once

#include <chrono>
#include <map>
#include <string>

namespace lirvano {

class repeatLimit {
public:
    using clock = std::chrono::steady_clock;

    explicit repeatLimit(clock::duration period = std::chrono::minutes(1)) : period(period) {}

    // Whether the line may be logged at `now`; when it may, it counts as logged then.
    bool allows(const std::string& line, clock::time_point now);

    // Texts remembered at most; beyond, the one logged longest ago is forgotten.
    static constexpr std::size_t textsKept = 32;

private:
    clock::duration period;
    std::map<std::string, clock::time_point> lastLogged;
};

}  // namespace lirvano
