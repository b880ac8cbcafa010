// RTCP for the audio sender: the compound sender report it sends (RFC 3550 section 6.4.1
// with the SDES CNAME that section 6.1 requires in every compound packet), and the
// reading of what a phone's browser sends back: receiver reports, BYE and the feedback
// messages of RFC 4585 and RFC 5104 (NACK, PLI) and REMB.
//
// readRtcp sees bytes from the network (after SRTCP has authenticated them, but a peer
// may still send anything), so it is bounded by the input and never reads past it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace lirvano::rtc {

// NTP time: seconds since 1900-01-01 in the high 32 bits, the fraction in the low 32.
std::uint64_t ntpFromSystem(std::chrono::system_clock::time_point t);

struct senderReport {
    std::uint32_t ssrc = 0;
    std::uint64_t ntp = 0;
    std::uint32_t rtpTimestamp = 0;  // the same instant as ntp, on the RTP clock
    std::uint32_t packets = 0;       // sent since the stream began
    std::uint32_t octets = 0;        // payload octets sent since the stream began
};

// The longest CNAME an SDES item holds; a longer one is cut.
inline constexpr std::size_t maxCnameLength = 255;

// SR (no report blocks: the agent receives no media) + SDES with the CNAME. out is
// cleared and keeps room for SRTCP's index and authentication tag.
void writeSenderReport(const senderReport& report, std::string_view cname,
                       std::vector<std::uint8_t>& out);

struct reportBlock {
    std::uint32_t ssrc = 0;  // the source this block reports on
    std::uint8_t fractionLost = 0;  // of 256, since the previous report
    std::int32_t cumulativeLost = 0;  // may be negative when duplicates arrived
    std::uint32_t highestSequence = 0;  // extended: cycles in the high 16 bits
    std::uint32_t jitter = 0;  // in RTP timestamp units
    std::uint32_t lastSenderReport = 0;  // middle 32 bits of that SR's NTP time
    std::uint32_t delaySinceLastSenderReport = 0;  // in 1/65536 s
};

struct rtcpSummary {
    std::vector<reportBlock> reports;  // from SR and RR packets, in order
    bool bye = false;
    std::size_t nackItems = 0;      // generic NACK entries (each a PID and a bitmask)
    std::size_t nackedPackets = 0;  // the packets those entries ask for
    std::size_t pictureLossIndications = 0;
    std::optional<std::uint64_t> rembBitrate;  // bits per second, the last REMB's
};

// A compound packet (or one packet alone, as reduced-size RTCP allows), checked as RFC
// 3550 appendix A.2 does: version 2 throughout, each length in 32-bit words and inside the
// datagram, the padding bit only on the last packet, every packet type in RTCP's range
// (192..223, RFC 5761). Any violation, or a known packet too short for what it declares,
// rejects the whole datagram. Unknown types in the range are skipped by their length.
std::optional<rtcpSummary> readRtcp(std::span<const std::uint8_t> bytes);

}  // namespace lirvano::rtc
