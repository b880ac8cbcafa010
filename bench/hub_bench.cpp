// Hub::Feed of one 10 ms block at 48 kHz and its fan-out on the network side, with 1, 16
// and 256 phones that want audio, and the tone source's work for one 10 ms tick.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include "hub/hub.hpp"
#include "capture/source.hpp"

namespace lirvano {
namespace {

void BM_HubFeedOnePacket(benchmark::State& state) {
    boost::asio::io_context io;
    Hub hub(io.get_executor(), "bench", true);
    std::vector<std::unique_ptr<client>> phones;
    for (int i = 0; i < state.range(0); ++i) {
        phones.push_back(std::make_unique<client>("10.0.0.1"));
        phones.back()->audio = true;
        hub.Add(*phones.back());
    }
    const std::vector<std::int16_t> block(960, 1000);
    hub.Feed(48000, block);
    io.poll();
    auto drainAll = [&] {
        for (auto& phone : phones) {
            phone->dropQueued();
        }
    };
    int fed = 0;
    for (auto _ : state) {
        hub.Feed(48000, block);
        io.restart();
        io.poll();  // the fan-out, on the network side
        // Keep the queues from filling up (a full queue would only measure drops).
        if (++fed == 32) {
            state.PauseTiming();
            drainAll();
            fed = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HubFeedOnePacket)->Arg(1)->Arg(16)->Arg(256);

void BM_ToneOneTick(benchmark::State& state) {
    toneGenerator gen(48000);
    std::int64_t elapsedNs = 0;
    std::size_t samples = 0;
    const FeedFunc feed = [&](int, std::span<const std::int16_t> s) { samples += s.size(); };
    for (auto _ : state) {
        elapsedNs += 10'000'000;
        gen.produceUntil(std::chrono::nanoseconds(elapsedNs), feed);
    }
    benchmark::DoNotOptimize(samples);
}
BENCHMARK(BM_ToneOneTick);

}  // namespace
}  // namespace lirvano
