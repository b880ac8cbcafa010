#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "music_like.hpp"
#include "rtc/opus_encoder.hpp"

namespace {

// One 10 ms frame per iteration, going round the two seconds so the encoder's state
// follows a signal that moves on. Arguments: complexity, bit rate, in-band FEC (which in
// libopus 1.3.1 keeps a SILK layer in every packet, and so costs time of its own).
void encodeTenMilliseconds(benchmark::State& state) {
    static const std::vector<std::int16_t> music = lirvano::bench::musicLike();
    lirvano::rtc::opusSettings settings;
    settings.complexity = static_cast<int>(state.range(0));
    settings.bitrate = static_cast<int>(state.range(1));
    settings.inbandFec = state.range(2) != 0;
    auto encoder = lirvano::rtc::opusEncoder::create(settings);
    if (!encoder) {
        state.SkipWithError(encoder.error().message().c_str());
        return;
    }
    constexpr std::size_t frameSamples = 2 * lirvano::rtc::opusFrameSamples;
    const std::size_t frames = music.size() / frameSamples;
    std::size_t next = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        const auto packet = encoder->encode(std::span(music).subspan(next * frameSamples, frameSamples));
        if (!packet) {
            state.SkipWithError("encode failed");
            return;
        }
        bytes += static_cast<std::int64_t>(packet->size());
        benchmark::DoNotOptimize(packet->data());
        next = next + 1 == frames ? 0 : next + 1;
    }
    state.SetBytesProcessed(bytes);
    state.counters["packetBytes"] = benchmark::Counter(double(bytes) / double(state.iterations()));
}
BENCHMARK(encodeTenMilliseconds)
    ->ArgNames({"complexity", "bitrate", "fec"})
    ->ArgsProduct({{5, 8, 10}, {96000, 128000}, {1, 0}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
