#include <benchmark/benchmark.h>

#include "http/pair_page.hpp"
#include "text/png.hpp"
#include "text/qr.hpp"

namespace {

constexpr const char* phoneUrl = "http://192.168.1.20:8765/?pin=123456";

void BM_QrEncodePhoneUrlL(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(lirvano::qrEncode(phoneUrl, lirvano::qrLevel::L));
}
BENCHMARK(BM_QrEncodePhoneUrlL)->Unit(benchmark::kMicrosecond);

void BM_QrEncodePhoneUrlM(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(lirvano::qrEncode(phoneUrl, lirvano::qrLevel::M));
}
BENCHMARK(BM_QrEncodePhoneUrlM)->Unit(benchmark::kMicrosecond);

void BM_QrEncodeLongestAtL(benchmark::State& state) {
    const std::string content(2953, 'a');
    for (auto _ : state) benchmark::DoNotOptimize(lirvano::qrEncode(content, lirvano::qrLevel::L));
}
BENCHMARK(BM_QrEncodeLongestAtL)->Unit(benchmark::kMillisecond);

void BM_QrPng512(benchmark::State& state) {
    const auto code = lirvano::qrEncode(phoneUrl, lirvano::qrLevel::M);
    for (auto _ : state) benchmark::DoNotOptimize(lirvano::qrPng(*code, 512));
}
BENCHMARK(BM_QrPng512)->Unit(benchmark::kMicrosecond);

// One whole /pair answer body: encode, PNG, Base64, template.
void BM_RenderPairPage(benchmark::State& state) {
    const std::vector<std::string> bases = {"http://192.168.1.20:8765", "http://10.0.0.7:8765"};
    for (auto _ : state) benchmark::DoNotOptimize(lirvano::renderPairPage("123456", "0123456789abcdef0123456789abcdef", bases));
}
BENCHMARK(BM_RenderPairPage)->Unit(benchmark::kMicrosecond);

}  // namespace
