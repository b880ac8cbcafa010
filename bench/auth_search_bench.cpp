// How long a search of the PIN space takes against the agent's guards, with an attacker
// that has as many addresses as it likes (a fresh one before each per-address lockout).
// The real Auth runs on a simulated clock. Three strategies: "greedy" polls every 10 s and
// tries whenever it is let in, "punctual" comes back exactly when a refusal's wait
// (Retry-After) says the pause ends, "patient" waits for the quiet hour after each
// refusal so that the budget is full again. The counters give the days a search of the
// whole space takes and those an average random PIN takes (half the space); the goal is
// more than a year for the faster strategy.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "http/auth.hpp"
#include "system/log.hpp"

namespace lirvano {
namespace {

using namespace std::chrono_literals;

struct searchOutcome {
    long long compared = 0;  // wrong PINs that were actually compared
    std::chrono::seconds spent{0};
};

enum class strategy { greedy, patient, punctual };

searchOutcome simulate(strategy how, std::chrono::hours span) {
    auto now = std::chrono::steady_clock::time_point(1000h);
    auto made = NewAuth("999999", [&now] { return now; });
    Auth& auth = **made;
    const auto end = now + span;
    searchOutcome outcome;
    long long guess = 0;
    int address = 0, onAddress = 0;
    auto lastCompared = now;
    while (now < end) {
        if (onAddress == lockoutAfter - 1) {
            ++address;
            onAddress = 0;
        }
        const std::string ip = "fd00::" + std::to_string(address);
        const checkResult r = auth.Check(ip, std::to_string(100000 + guess % 899999));
        if (!r.blocked) {
            ++guess;
            ++onAddress;
            ++outcome.compared;
            lastCompared = now;
            continue;
        }
        switch (how) {
            case strategy::greedy: now += 10s; break;
            case strategy::punctual: now += r.wait; break;
            case strategy::patient:
                now += std::max<std::chrono::steady_clock::duration>(10s, lastCompared + 1h + 10s - now);
                break;
        }
    }
    outcome.spent = std::chrono::duration_cast<std::chrono::seconds>(span);
    return outcome;
}

void BM_PinSearchDays(benchmark::State& state) {
    setLogSink([](std::string_view) {});
    const auto how = static_cast<strategy>(state.range(0));
    searchOutcome outcome;
    for (auto _ : state) outcome = simulate(how, 24h * 30);
    setLogSink(nullptr);
    const double days = static_cast<double>(outcome.spent.count()) / 86400.0;
    const double perDay = static_cast<double>(outcome.compared) / days;
    state.SetLabel(how == strategy::greedy ? "greedy" : how == strategy::patient ? "patient" : "punctual");
    state.counters["guesses_per_day"] = perDay;
    state.counters["days_whole_space"] = 1e6 / perDay;
    state.counters["days_random_pin"] = 5e5 / perDay;
}
BENCHMARK(BM_PinSearchDays)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lirvano
