/*
 * Builds outgoing RTP packets, parses incoming ones and sorts datagrams by their first two bytes.
 * Parsing copies the header fields but returns the payload as a view into the caller's bytes, so
 * those bytes must outlive the packet.
 */
#include "rtc/rtp.hpp"

#include "rtc/byte_order.hpp"

namespace lirvano::rtc {

namespace {

constexpr std::size_t fixedHeader = 12;

}  // namespace

void writeRtp(const rtpHeader& header, std::span<const std::uint8_t> payload,
              std::vector<std::uint8_t>& out) {
    out.clear();
    out.reserve(fixedHeader + payload.size() + srtpTailRoom);
    out.push_back(0x80);  // version 2, no padding, no extension, no CSRC
    out.push_back(static_cast<std::uint8_t>((header.marker ? 0x80 : 0) | (header.payloadType & 0x7F)));
    put16(out, header.sequence);
    put32(out, header.timestamp);
    put32(out, header.ssrc);
    out.insert(out.end(), payload.begin(), payload.end());
}

std::optional<rtpPacket> readRtp(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < fixedHeader || (bytes[0] >> 6) != 2) return std::nullopt;
    const bool padded = (bytes[0] & 0x20) != 0;
    const bool extended = (bytes[0] & 0x10) != 0;
    const std::size_t csrcs = bytes[0] & 0x0F;

    std::size_t start = fixedHeader + 4 * csrcs;
    if (extended) {
        if (bytes.size() < start + 4) return std::nullopt;
        // The extension's length field counts 32-bit words behind its own 4-byte header: without
        // CSRCs and with a length of 2, start goes from 12 to 12 + 4 + 8 = 24.
        start += 4 + 4 * std::size_t{read16(bytes, start + 2)};
    }
    if (bytes.size() < start) return std::nullopt;
    std::size_t end = bytes.size();
    if (padded) {
        const std::size_t padding = bytes.back();
        // The last byte counts the padding including itself, so 0 cannot be right. start is at
        // most the size here, so end - start does not wrap.
        if (padding == 0 || padding > end - start) return std::nullopt;
        end -= padding;
    }

    rtpPacket packet;
    packet.header.payloadType = bytes[1] & 0x7F;
    packet.header.marker = (bytes[1] & 0x80) != 0;
    packet.header.sequence = read16(bytes, 2);
    packet.header.timestamp = read32(bytes, 4);
    packet.header.ssrc = read32(bytes, 8);
    packet.payload = bytes.subspan(start, end - start);
    return packet;
}

bool looksLikeRtpOrRtcp(std::span<const std::uint8_t> bytes) {
    return !bytes.empty() && bytes[0] >= 128 && bytes[0] <= 191;
}

bool isRtcp(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 2 && looksLikeRtpOrRtcp(bytes) && bytes[1] >= 192 && bytes[1] <= 223;
}

}  // namespace lirvano::rtc
