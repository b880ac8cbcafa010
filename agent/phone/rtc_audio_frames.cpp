#include "phone/rtc_audio_frames.hpp"

#include <numeric>

namespace lirvano {
namespace {

constexpr int lowestRate = 8000;
// Filter phases the resampler's table may hold: 11.025 kHz needs 640, 44.1 kHz 160.
constexpr int phaseLimit = 640;

}  // namespace

bool rtcAudioFrames::takes(int rate) {
    return rate == frameRate ||
           (rate >= lowestRate && rate < frameRate && frameRate / std::gcd(rate, frameRate) <= phaseLimit);
}

bool rtcAudioFrames::push(std::uint32_t seq, int packetRate, std::span<const std::int16_t> samples) {
    if (!takes(packetRate)) {
        rate = 0;
        pending.clear();
        handedOut = 0;
        return false;
    }
    if (packetRate != rate || seq != expectedSeq) startAfresh(seq, packetRate);
    expectedSeq = seq + 1;
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(handedOut));
    handedOut = 0;
    if (toFrameRate) {
        toFrameRate->process(samples, pending);
    } else {
        pending.insert(pending.end(), samples.begin(), samples.end());
    }
    return true;
}

std::optional<rtcAudioFrames::frame> rtcAudioFrames::next() {
    constexpr std::size_t frameSamples = 2 * framesPerFrame;
    if (pending.size() - handedOut < frameSamples) return std::nullopt;
    const frame f{std::span<const std::int16_t>(pending.data() + handedOut, frameSamples), nextTimestamp};
    handedOut += frameSamples;
    nextTimestamp += static_cast<std::uint32_t>(framesPerFrame);
    return f;
}

void rtcAudioFrames::startAfresh(std::uint32_t seq, int packetRate) {
    rate = packetRate;
    toFrameRate.reset();
    if (packetRate != frameRate) toFrameRate.emplace(packetRate, frameRate);
    nextTimestamp = seq * static_cast<std::uint32_t>(framesPerFrame);
    pending.clear();
    handedOut = 0;
}

}  // namespace lirvano
