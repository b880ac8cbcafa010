// What the fan-out benches read off their threads and arrivals: a thread's CPU time so far,
// percentiles, and the timed run itself (a packet every 10 ms into the hub, then the
// phones' arrivals and the network thread's CPU per packet as the bench's counters).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#ifdef __linux__
#include <pthread.h>
#endif

namespace lirvano::bench {

// The CPU time a running thread has used so far; 0 where the system cannot tell.
inline std::chrono::nanoseconds threadCpuTime(std::thread& thread) {
#ifndef __linux__
    (void)thread;
    return {};
#else
    clockid_t id{};
    timespec used{};
    if (pthread_getcpuclockid(thread.native_handle(), &id) != 0 || clock_gettime(id, &used) != 0) return {};
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
#endif
}

inline double percentile(std::vector<double>& values, double q) {
    if (values.empty()) return 0;
    const auto k = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

// Feeds `packets` blocks (nextBlock() each) into the hub at the real cadence for each of
// the state's iterations, waits up to 10 s for every phone to have them all, and sets the
// counters p50_us, p99_us, max_us (feed to arrival), delivered and net_cpu_us. A phone has
// `received` (atomic) and `arrivals` (one time point per packet, default when missing).
template <class State, class Hub, class Phone, class NextBlock>
void feedAndMeasure(State& state, Hub& hub, std::thread& network, std::vector<std::unique_ptr<Phone>>& phones,
                    std::size_t packets, NextBlock nextBlock) {
    using clock_type = std::chrono::steady_clock;
    std::vector<double> latencies;
    std::chrono::nanoseconds networkCpu{};
    for (auto _ : state) {
        const auto cpuBefore = threadCpuTime(network);
        std::vector<clock_type::time_point> fed(packets);
        auto next = clock_type::now();
        for (std::size_t i = 0; i < packets; ++i) {
            std::this_thread::sleep_until(next);
            fed[i] = clock_type::now();
            hub.Feed(48000, nextBlock());
            next += std::chrono::milliseconds(10);
        }
        const auto limit = clock_type::now() + std::chrono::seconds(10);
        for (auto& c : phones) {
            while (c->received.load(std::memory_order_acquire) < packets && clock_type::now() < limit) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        networkCpu += threadCpuTime(network) - cpuBefore;
        for (auto& c : phones) {
            for (std::size_t i = 0; i < packets; ++i) {
                if (c->arrivals[i] != clock_type::time_point{}) {
                    latencies.push_back(std::chrono::duration<double, std::micro>(c->arrivals[i] - fed[i]).count());
                }
            }
        }
    }
    const double delivered = static_cast<double>(latencies.size()) / static_cast<double>(phones.size() * packets);
    state.counters["p50_us"] = percentile(latencies, 0.50);
    state.counters["p99_us"] = percentile(latencies, 0.99);
    state.counters["max_us"] = latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
    state.counters["delivered"] = delivered;
    state.counters["net_cpu_us"] =
        std::chrono::duration<double, std::micro>(networkCpu).count() / static_cast<double>(packets);
}

}  // namespace lirvano::bench
