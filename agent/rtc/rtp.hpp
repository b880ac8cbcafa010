// RTP packets of the audio the agent sends over WebRTC (RFC 3550 section 5.1), and the
// demultiplexing of what arrives on the one UDP port a phone's browser uses for STUN,
// DTLS, SRTP and SRTCP (RFC 7983, RFC 5761).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lirvano::rtc {

// Room kept behind a packet for what SRTP appends in place: the largest authentication
// tag of the profiles a browser offers (AES-GCM's 16 bytes; HMAC-SHA1-80 needs 10).
inline constexpr std::size_t srtpTailRoom = 16;

struct rtpHeader {
    std::uint8_t payloadType = 0;  // 0..127
    bool marker = false;
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;
};

// A 12-byte header (no CSRC, no extension) and the payload. out is cleared and keeps
// srtpTailRoom spare, so protecting the packet in place does not reallocate.
void writeRtp(const rtpHeader& header, std::span<const std::uint8_t> payload,
              std::vector<std::uint8_t>& out);

struct rtpPacket {
    rtpHeader header;
    std::span<const std::uint8_t> payload;  // after CSRCs and extension, before padding
};

// Any valid RTP packet: CSRCs, a header extension and padding are skipped.
std::optional<rtpPacket> readRtp(std::span<const std::uint8_t> bytes);

// RFC 7983: a first byte of 128..191 is RTP or RTCP (0..3 STUN, 20..63 DTLS).
bool looksLikeRtpOrRtcp(std::span<const std::uint8_t> bytes);

// RFC 5761 section 4: the second byte of RTCP is a packet type of 192..223, which an
// RTP packet would read as payload types 64..95 with the marker set; the agent's
// payload types stay out of that range.
bool isRtcp(std::span<const std::uint8_t> bytes);

}  // namespace lirvano::rtc
