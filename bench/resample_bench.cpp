#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "capture/resample.hpp"

namespace {

// 10 ms of a 96, 176.4 or 192 kHz device brought down to 48 kHz: the capture's share of a
// core is this time per 10 ms.
void downsampleTenMilliseconds(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    const auto frames = static_cast<std::size_t>(rate / 100);
    std::vector<std::int16_t> in(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        in[2 * i] = in[2 * i + 1] = static_cast<std::int16_t>(10000 * std::sin(0.01 * static_cast<double>(i)));
    }
    lirvano::resampler down(rate);
    std::vector<std::int16_t> out;
    out.reserve(2 * 490);
    for (auto _ : state) {
        out.clear();
        down.process(in, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
}
BENCHMARK(downsampleTenMilliseconds)->Arg(96000)->Arg(176400)->Arg(192000);

}  // namespace
