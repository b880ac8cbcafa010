#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "capture/pcm.hpp"

namespace {

// One 10 ms packet at 48 kHz, as the capture sees it from a float32 device.
void convertTenMillisecondsOfFloat(benchmark::State& state) {
    constexpr std::size_t frames = 480;
    const int channels = static_cast<int>(state.range(0));
    std::vector<std::uint8_t> packet(frames * static_cast<std::size_t>(channels) * 4);
    for (std::size_t i = 0; i < packet.size(); i += 4) {
        const float v = static_cast<float>(i % 997) / 997.0f - 0.5f;
        std::memcpy(&packet[i], &v, 4);
    }
    std::vector<std::int16_t> out;
    out.reserve(2 * frames);
    for (auto _ : state) {
        out.clear();
        lirvano::toStereo16(out, packet.data(), frames, channels, lirvano::sampleKind::float32);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
}
BENCHMARK(convertTenMillisecondsOfFloat)->Arg(2)->Arg(6);

}  // namespace
