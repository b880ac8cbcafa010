#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "rtc/opus_encoder.hpp"

namespace {

// Two seconds of something like music: a chord of detuned harmonics with a slow tremolo,
// a little noise and different channels, so the encoder does its full analysis work.
std::vector<std::int16_t> musicLike() {
    constexpr std::size_t frames = 2 * 48000;
    std::vector<std::int16_t> pcm(2 * frames);
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(i) / 48000.0;
        double left = 0, right = 0;
        for (const double root : {110.0, 138.6, 164.8}) {
            for (int h = 1; h <= 8; ++h) {
                const double f = root * h * (1 + 0.0007 * h);
                left += std::sin(2 * std::numbers::pi * f * t) / h;
                right += std::sin(2 * std::numbers::pi * f * 1.002 * t + h) / h;
            }
        }
        noise = noise * 1664525u + 1013904223u;
        const double hiss = (double(noise >> 16) / 65536.0 - 0.5) * 0.1;
        const double gain = 3000 * (1 + 0.3 * std::sin(2 * std::numbers::pi * 3 * t));
        pcm[2 * i] = static_cast<std::int16_t>(gain * (left + hiss));
        pcm[2 * i + 1] = static_cast<std::int16_t>(gain * (right - hiss));
    }
    return pcm;
}

// One 10 ms frame per iteration, going round the two seconds so the encoder's state
// follows a signal that moves on. Arguments: complexity, bit rate, in-band FEC (which in
// libopus 1.3.1 keeps a SILK layer in every packet, and so costs time of its own).
void encodeTenMilliseconds(benchmark::State& state) {
    static const std::vector<std::int16_t> music = musicLike();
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
