// What the fan-out benches read off their threads and arrivals: a thread's CPU time so far,
// and percentiles.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <ctime>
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

}  // namespace lirvano::bench
