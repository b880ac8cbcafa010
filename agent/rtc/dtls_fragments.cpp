#include "rtc/dtls_fragments.hpp"

#include <algorithm>

#include "rtc/byte_order.hpp"

namespace lirvano::rtc {
namespace {

constexpr std::size_t recordHeaderSize = 13;     // type, version, epoch, sequence number, length
constexpr std::size_t handshakeHeaderSize = 12;  // type, length, message_seq, fragment offset and length
constexpr std::uint8_t handshakeRecord = 22;
constexpr std::uint8_t clientHello = 1;

}  // namespace

std::optional<std::vector<std::uint8_t>> clientHelloAssembly::take(std::span<const std::uint8_t> datagram) {
    std::vector<std::uint8_t> out;
    out.reserve(datagram.size());
    for (std::size_t at = 0; at < datagram.size();) {
        // Records that do not parse are the library's to refuse.
        if (datagram.size() - at < recordHeaderSize) return std::vector<std::uint8_t>(datagram.begin(), datagram.end());
        const std::size_t size = recordHeaderSize + read16(datagram, at + 11);
        if (datagram.size() - at < size) return std::vector<std::uint8_t>(datagram.begin(), datagram.end());
        const std::span<const std::uint8_t> record = datagram.subspan(at, size);
        if (!keep(record, out)) out.insert(out.end(), record.begin(), record.end());
        at += size;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// True when the record was a ClientHello fragment, which is kept here (and the whole
// message written to out once complete) or dropped when it cannot belong to one.
bool clientHelloAssembly::keep(std::span<const std::uint8_t> record, std::vector<std::uint8_t>& out) {
    if (record[0] != handshakeRecord || read16(record, 3) != 0) return false;  // epoch 0 only
    const std::span<const std::uint8_t> fragment = record.subspan(recordHeaderSize);
    if (fragment.size() < handshakeHeaderSize || fragment[0] != clientHello) return false;
    const std::uint32_t total = read24(fragment, 1);
    const std::uint16_t seq = read16(fragment, 4);
    const std::uint32_t offset = read24(fragment, 6);
    const std::uint32_t size = read24(fragment, 9);
    if (offset == 0 && size == total) return false;                   // whole already
    if (fragment.size() != handshakeHeaderSize + size) return false;  // not one plain fragment: as it is
    if (total > messageLimit || size == 0 || offset > total || size > total - offset) return true;

    if (body.empty() || seq != messageSeq || total != length) {
        messageSeq = seq;
        length = total;
        body.assign(total, 0);
        have.assign(total, false);
        missing = total;
        firstRecordHeader.assign(record.begin(), record.begin() + recordHeaderSize);
    }
    if (offset == 0) firstRecordHeader.assign(record.begin(), record.begin() + recordHeaderSize);
    for (std::uint32_t i = 0; i < size; ++i) {
        if (have[offset + i]) continue;
        have[offset + i] = true;
        body[offset + i] = fragment[handshakeHeaderSize + i];
        --missing;
    }
    if (missing > 0) return true;

    // The record of the first fragment, now carrying the message in one piece.
    out.insert(out.end(), firstRecordHeader.begin(), firstRecordHeader.begin() + 11);
    put16(out, static_cast<std::uint16_t>(handshakeHeaderSize + length));
    out.push_back(clientHello);
    put24(out, length);
    put16(out, messageSeq);
    put24(out, 0);
    put24(out, length);
    out.insert(out.end(), body.begin(), body.end());
    body.clear();
    have.clear();
    return true;
}

}  // namespace lirvano::rtc
