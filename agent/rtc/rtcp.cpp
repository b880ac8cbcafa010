/*
 * Writes the sender's compound report and reduces incoming RTCP to one summary. On the way out,
 * begin and finish bracket each packet, so its length is filled in once the contents are known. On
 * the way in, readRtcp walks the datagram packet by packet, checks the framing and strips padding,
 * then readPacket picks a reader by type. The readers add to a shared summary, and a false from
 * one of them discards it whole, so no partial result reaches the caller.
 */
#include "rtc/rtcp.hpp"

#include <algorithm>
#include <bit>

#include "rtc/byte_order.hpp"
#include "rtc/rtp.hpp"

namespace lirvano::rtc {

namespace {

// Packet types (RFC 3550 section 12.1, RFC 4585 section 6.1).
constexpr std::uint8_t typeSenderReport = 200;
constexpr std::uint8_t typeReceiverReport = 201;
constexpr std::uint8_t typeSourceDescription = 202;
constexpr std::uint8_t typeBye = 203;
constexpr std::uint8_t typeTransportFeedback = 205;
constexpr std::uint8_t typePayloadFeedback = 206;

// This and the next constant share a value, so a format means something only together with its
// packet type.
constexpr std::uint8_t formatNack = 1;  // transport feedback
constexpr std::uint8_t formatPli = 1;  // payload feedback
constexpr std::uint8_t formatApplication = 15;  // payload feedback; REMB is one

constexpr std::uint8_t sdesCname = 1;
constexpr std::size_t blockSize = 24;
// NTP time (8 bytes), RTP timestamp, packet count and octet count; the sender's SSRC before them
// is not included.
constexpr std::size_t senderInfoSize = 20;
// SRTCP appends a 4-byte index before the same tag SRTP does.
constexpr std::size_t srtcpTailRoom = 4 + srtpTailRoom;

// 70 years, 17 of them leap years.
constexpr std::uint64_t secondsFrom1900To1970 = 2208988800u;

// The first word of a packet; length in 32-bit words minus one, filled in by finish().
std::size_t begin(std::vector<std::uint8_t>& out, std::uint8_t count, std::uint8_t type) {
    // An offset rather than a pointer, because later appends may reallocate the vector.
    const std::size_t at = out.size();
    // 0x80 is version 2 with the padding bit clear; count must stay below 32 or it would spill
    // into those bits.
    out.push_back(static_cast<std::uint8_t>(0x80 | count));
    out.push_back(type);
    put16(out, 0);
    return at;
}

void finish(std::vector<std::uint8_t>& out, std::size_t at) {
    // Needs a whole number of words since at: the 28-byte sender report gives 28 / 4 - 1 = 6.
    const std::size_t words = (out.size() - at) / 4 - 1;
    out[at + 2] = static_cast<std::uint8_t>(words >> 8);
    out[at + 3] = static_cast<std::uint8_t>(words);
}

reportBlock readBlock(std::span<const std::uint8_t> b) {
    reportBlock block;
    block.ssrc = read32(b, 0);
    block.fractionLost = b[4];
    const std::uint32_t lost = read24(b, 5);
    // Extends the 24-bit sign to 32 bits: 0xFFFFFE becomes 0xFFFFFFFE, which is -2.
    block.cumulativeLost = static_cast<std::int32_t>(lost & 0x800000 ? lost | 0xFF000000u : lost);
    block.highestSequence = read32(b, 8);
    block.jitter = read32(b, 12);
    block.lastSenderReport = read32(b, 16);
    block.delaySinceLastSenderReport = read32(b, 20);
    return block;
}

// body: the packet after its first word, without padding.
bool readReports(std::span<const std::uint8_t> body, std::size_t count, std::size_t skip,
                 rtcpSummary& summary) {
    // skip passes over what precedes the blocks. Bytes after the last block are ignored, since a
    // report may end with a profile's extension.
    if (body.size() < skip + count * blockSize) return false;
    for (std::size_t i = 0; i < count; ++i)
        summary.reports.push_back(readBlock(body.subspan(skip + i * blockSize, blockSize)));
    return true;
}

bool readNack(std::span<const std::uint8_t> body, rtcpSummary& summary) {
    // The first 8 bytes are the SSRCs of the sender and of the media source.
    if (body.size() < 8) return false;
    for (std::size_t at = 8; at + 4 <= body.size(); at += 4) {
        ++summary.nackItems;
        // One packet for the PID plus one for each set bit of the mask that follows it: a mask of
        // 0x0005 makes 3. Packets named by two entries count twice.
        summary.nackedPackets += 1 + static_cast<std::size_t>(std::popcount(read16(body, at + 2)));
    }
    return true;
}

// REMB: sender SSRC, media SSRC 0, "REMB", SSRC count, 6-bit exponent, 18-bit mantissa,
// then the SSRCs. Other application messages are not ours and are skipped.
bool readApplicationFeedback(std::span<const std::uint8_t> body, rtcpSummary& summary) {
    if (body.size() < 8) return false;
    // The length test comes first so that read32 stays inside the body; a short message is skipped
    // here, not rejected.
    if (body.size() < 16 || read32(body, 8) != 0x52454D42u) return true;  // "REMB"
    const std::size_t ssrcs = body[12];
    if (body.size() < 16 + 4 * ssrcs) return false;
    const unsigned exponent = body[13] >> 2;
    // The mantissa's top two bits share a byte with the exponent. Bytes 0B D0 90 give exponent 2
    // and mantissa 0x3D090 = 250000, so 1000000 bits per second.
    const std::uint64_t mantissa = read24(body, 13) & 0x3FFFF;
    // An 18-bit mantissa shifted past 46 bits cannot be a real rate; it saturates.
    summary.rembBitrate = exponent > 46 ? UINT64_MAX : mantissa << exponent;
    return true;
}

// count is the header's low five bits: a number of blocks or sources for reports and BYE, but the
// message format for the two feedback types. Formats not handled here return true, so the rest of
// the datagram is still read.
bool readPacket(std::uint8_t type, std::uint8_t count, std::span<const std::uint8_t> body,
                rtcpSummary& summary) {
    switch (type) {
    case typeSenderReport: return readReports(body, count, 4 + senderInfoSize, summary);
    case typeReceiverReport: return readReports(body, count, 4, summary);
    case typeBye:
        if (body.size() < 4 * std::size_t{count}) return false;
        summary.bye = true;
        return true;
    case typeTransportFeedback: return count != formatNack || readNack(body, summary);
    case typePayloadFeedback:
        if (count == formatPli) {
            if (body.size() < 8) return false;
            ++summary.pictureLossIndications;
            return true;
        }
        return count != formatApplication || readApplicationFeedback(body, summary);
    default: return true;  // SDES, APP, XR and what comes later: nothing the sender needs
    }
}

}  // namespace

std::uint64_t ntpFromSystem(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto sinceEpoch = t.time_since_epoch();
    // floor, not a truncating cast, keeps rest non-negative before 1970 too: -0.25 s becomes -1 s
    // and 750000000 ns.
    const auto whole = floor<seconds>(sinceEpoch);
    const auto rest = duration_cast<nanoseconds>(sinceEpoch - whole).count();  // 0..999999999
    const std::uint64_t secs = secondsFrom1900To1970 + static_cast<std::uint64_t>(whole.count());
    // rest is below 2^30, so the shift fits in 64 bits. Half a second gives 0x80000000.
    const std::uint64_t fraction = (static_cast<std::uint64_t>(rest) << 32) / 1000000000u;
    // Only the low 32 bits of secs survive the shift, so the seconds wrap in 2036 as NTP's own do.
    return (secs << 32) | fraction;
}

void writeSenderReport(const senderReport& report, std::string_view cname,
                       std::vector<std::uint8_t>& out) {
    // The item's length field is a single octet, written below from this size.
    cname = cname.substr(0, maxCnameLength);
    out.clear();
    out.reserve(28 + 12 + cname.size() + srtcpTailRoom);

    const std::size_t sr = begin(out, 0, typeSenderReport);
    put32(out, report.ssrc);
    put32(out, static_cast<std::uint32_t>(report.ntp >> 32));
    put32(out, static_cast<std::uint32_t>(report.ntp));
    put32(out, report.rtpTimestamp);
    put32(out, report.packets);
    put32(out, report.octets);
    finish(out, sr);

    const std::size_t sdes = begin(out, 1, typeSourceDescription);
    put32(out, report.ssrc);
    out.push_back(sdesCname);
    out.push_back(static_cast<std::uint8_t>(cname.size()));
    out.insert(out.end(), cname.begin(), cname.end());
    // The item list ends with a zero octet, and the chunk with zeros to a 32-bit boundary.
    do out.push_back(0);
    while (out.size() % 4 != 0);
    // The zeros must be in place first, as finish counts whole words. At least one is always
    // written: a 6-byte name already ends on a boundary and gets four, making 20 bytes and a
    // length of 4.
    finish(out, sdes);
}

std::optional<rtcpSummary> readRtcp(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    rtcpSummary summary;
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 4) return std::nullopt;
        const std::uint8_t first = bytes[at];
        const std::uint8_t type = bytes[at + 1];
        if ((first >> 6) != 2 || type < 192 || type > 223) return std::nullopt;
        // Even a length field of 0 gives 4 bytes, so each pass moves forward and the loop ends.
        const std::size_t size = 4 * (std::size_t{read16(bytes, at + 2)} + 1);
        if (size > bytes.size() - at) return std::nullopt;
        std::span<const std::uint8_t> body = bytes.subspan(at + 4, size - 4);
        at += size;
        if (first & 0x20) {
            // at already points past this packet, so this comparison tells whether it is the last
            // one.
            if (at != bytes.size() || body.empty()) return std::nullopt;
            const std::size_t padding = body.back();
            // The last octet counts itself among the padding, so zero is invalid. A 12-byte body
            // ending in 4 keeps 8 bytes.
            if (padding == 0 || padding > body.size()) return std::nullopt;
            body = body.first(body.size() - padding);
        }
        if (!readPacket(type, first & 0x1F, body, summary)) return std::nullopt;
    }
    return summary;
}

}  // namespace lirvano::rtc
