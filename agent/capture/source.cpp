#include "capture/source.hpp"

#include <algorithm>
#include <cmath>

#include "capture/ticker.hpp"

namespace lirvano {
namespace {

constexpr int defaultRate = 48000;
constexpr double noteFrequencies[] = {261.63, 329.63, 392, 523.25};
constexpr double twoPi = 6.283185307179586;
constexpr double attackFactor = 40;
constexpr double amplitude = 0.3;
constexpr double fullScale = 32767;
constexpr auto tickPeriod = std::chrono::milliseconds(10);

}  // namespace

toneGenerator::toneGenerator(int rate)
    : rate(rate), noteLength(rate / 4), chunkLimit(rate / 50), buffer(static_cast<std::size_t>(2 * chunkLimit)) {}

// The phase step and the envelope are worked out per frame exactly as they always were
// (the same operations in the same order), so the samples stay bit for bit what they were;
// only the note and the place in it are counted instead of divided out.
void toneGenerator::fill(std::int16_t* out, std::int64_t n) {
    const auto length = static_cast<double>(noteLength);
    double step = (noteFrequencies[note] * twoPi) / rate;
    for (std::int64_t j = 0; j < n; ++j) {
        const double x = static_cast<double>(position) / length;
        phase = phase + step;
        if (phase > twoPi) phase = phase - twoPi;
        const double envelope = std::min(1.0, attackFactor * x) * (1 - x);
        const double v = ((std::sin(phase) * envelope) * amplitude) * fullScale;
        const auto sample = static_cast<std::int16_t>(v);  // truncation toward zero; |v| < 9585
        out[2 * j] = sample;
        out[2 * j + 1] = sample;
        if (++position == noteLength) {
            position = 0;
            note = (note + 1) % 4;
            step = (noteFrequencies[note] * twoPi) / rate;
        }
    }
}

void toneGenerator::produceUntil(std::chrono::nanoseconds elapsed, const FeedFunc& feed) {
    const std::int64_t ns = elapsed.count();
    const double seconds =
        static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9;
    std::int64_t due = static_cast<std::int64_t>(seconds * rate) - produced;
    while (due > 0) {
        const std::int64_t n = std::min(due, chunkLimit);
        fill(buffer.data(), n);
        feed(rate, std::span<const std::int16_t>(buffer.data(), static_cast<std::size_t>(2 * n)));
        produced += n;
        due -= n;
    }
}

std::string toneSource::Name() const { return "Nada uji (arpeggio C-E-G-C)"; }

Error toneSource::Run(StopSignal& stop, const FeedFunc& feed) {
    const int toneRate = rate == 0 ? defaultRate : rate;
    if (!demand().wanted()) feed(toneRate, {});
    while (!demand().waitUntilWanted(stop)) {
        toneGenerator generator(toneRate);
        threadTicker tick(tickPeriod);
        // Ticks missed while one was late are dropped; the frame count makes up for them.
        while (demand().wanted() && !tick.wait(stop)) generator.produceUntil(tick.woke() - tick.started(), feed);
    }
    return {};
}

}  // namespace lirvano
