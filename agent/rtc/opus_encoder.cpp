/*
 * Wraps one libopus encoder that is configured once and then turns fixed-size PCM frames into
 * packets. The settings must all be accepted before create hands out an object, so a caller never
 * holds a half-configured encoder. Each encode call writes into the same member buffer, and the
 * expected loss can change between frames without a new encoder.
 */
#include "rtc/opus_encoder.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include <opus/opus.h>

namespace lirvano::rtc {

namespace {

Error opusError(const std::string& step, int code) {
    return Error(step + ": " + opus_strerror(code), code);
}

}  // namespace

void opusEncoder::destroy::operator()(OpusEncoder* encoder) const { opus_encoder_destroy(encoder); }

opusEncoder::opusEncoder(std::unique_ptr<OpusEncoder, destroy> encoder, int expectedLoss)
    : encoder_(std::move(encoder)), packet_(opusMaxPacket), expectedLoss_(expectedLoss) {}

Result<opusEncoder> opusEncoder::create(const opusSettings& settings) {
    int status = OPUS_OK;
    std::unique_ptr<OpusEncoder, destroy> encoder(
        opus_encoder_create(opusSampleRate, opusChannels, OPUS_APPLICATION_AUDIO, &status));
    if (status != OPUS_OK || !encoder) return opusError("opus encoder", status);

    // All four controls run while this array is built; the loop then reports the first that
    // failed, and the unique_ptr frees the encoder on that return.
    const struct {
        const char* step;
        int status;
    } steps[] = {
        {"opus bitrate", opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(settings.bitrate))},
        {"opus in-band FEC", opus_encoder_ctl(encoder.get(), OPUS_SET_INBAND_FEC(settings.inbandFec ? 1 : 0))},
        {"opus expected loss",
         opus_encoder_ctl(encoder.get(), OPUS_SET_PACKET_LOSS_PERC(settings.expectedLossPercent))},
        {"opus complexity", opus_encoder_ctl(encoder.get(), OPUS_SET_COMPLEXITY(settings.complexity))},
    };
    for (const auto& step : steps)
        if (step.status != OPUS_OK) return opusError(step.step, step.status);
    return opusEncoder(std::move(encoder), settings.expectedLossPercent);
}

void opusEncoder::expectLoss(int percent) {
    percent = std::clamp(percent, 0, 100);
    if (!encoder_ || percent == expectedLoss_) return;
    // The stored value changes only when libopus accepts the new one, so after a refusal the same
    // percentage is tried again on the next call.
    if (opus_encoder_ctl(encoder_.get(), OPUS_SET_PACKET_LOSS_PERC(percent)) == OPUS_OK) expectedLoss_ = percent;
}

std::optional<std::span<const std::uint8_t>> opusEncoder::encode(std::span<const std::int16_t> interleaved) {
    // opus_encode is told only the samples per channel and reads 480 * 2 = 960 values, so a
    // shorter span would be read past its end. The null test covers a moved-from encoder.
    if (!encoder_ || interleaved.size() != opusFrameSamples * opusChannels) return std::nullopt;
    const opus_int32 bytes = opus_encode(encoder_.get(), interleaved.data(), static_cast<int>(opusFrameSamples),
                                         packet_.data(), static_cast<opus_int32>(packet_.size()));
    if (bytes < 0) return std::nullopt;
    return std::span<const std::uint8_t>(packet_.data(), static_cast<std::size_t>(bytes));
}

}  // namespace lirvano::rtc
