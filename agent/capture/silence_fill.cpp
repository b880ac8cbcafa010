#include "capture/silence_fill.hpp"

#include <algorithm>

namespace lirvano {
namespace {

constexpr double hundredNsPerSecond = 1e7;

}  // namespace

silenceFill::silenceFill(int rate, tickDuration quietAfter, tickTime start)
    : rate(rate), quietAfter(quietAfter), lastHeard(start) {}

std::int64_t silenceFill::framesIn(tickDuration span) const {
    return static_cast<std::int64_t>(std::chrono::duration<double>(span).count() * rate);
}

std::int64_t silenceFill::quietPoll(tickTime now) {
    if (++emptyPolls < quietPollsNeeded) return 0;
    if (now - lastHeard <= quietAfter) return 0;
    const std::int64_t due = framesIn(now - lastHeard) - filled;
    if (due <= 0) return 0;
    filled += due;
    return due;
}

std::int64_t silenceFill::beforeFrames(tickTime now, std::uint64_t devicePosition100ns, std::int64_t frames) {
    std::int64_t missing = 0;
    if (devicePosition100ns != 0 && expectedPosition != 0 && devicePosition100ns > expectedPosition) {
        const double gapSeconds = static_cast<double>(devicePosition100ns - expectedPosition) / hundredNsPerSecond;
        // The position is that of the device's clock in whole 100 ns; less than a millisecond
        // off is rounding and jitter, not lost frames.
        const std::int64_t lost = static_cast<std::int64_t>(gapSeconds * rate + 0.5) - filled;
        if (lost > rate / 1000) missing = lost;
    }
    expectedPosition =
        devicePosition100ns == 0
            ? 0
            : devicePosition100ns +
                  static_cast<std::uint64_t>(static_cast<double>(frames) * hundredNsPerSecond / rate + 0.5);
    lastHeard = now;
    filled = 0;
    emptyPolls = 0;
    return std::max<std::int64_t>(missing, 0);
}

}  // namespace lirvano
