// Puts a fragmented ClientHello back together before the DTLS library sees it.
//
// Browsers now offer post-quantum key shares, which make their ClientHello larger than one
// datagram (about 1.4 KB against their 1200-byte limit), so it comes as two handshake
// fragments (RFC 6347 4.2.3). mbedtls 2.28 refuses a fragmented ClientHello. The fragments
// are collected here and handed on as one record holding the whole message, exactly as
// an unfragmented ClientHello would have come: the handshake hash is defined over that
// form, so nothing the two sides compute changes. Every other record passes as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lirvano::rtc {

class clientHelloAssembly {
public:
    // Larger than any ClientHello the library takes (its input buffer).
    static constexpr std::size_t messageLimit = 16384;

    // The datagram to hand to the library: as it came, or with the ClientHello fragments it
    // carried taken out, and the whole ClientHello in their place once its last fragment is
    // in. nullopt when nothing is left to hand on (a fragment kept for later) or the
    // datagram's records do not parse.
    std::optional<std::vector<std::uint8_t>> take(std::span<const std::uint8_t> datagram);

private:
    bool keep(std::span<const std::uint8_t> record, std::vector<std::uint8_t>& out);

    // The message being put together: its header fields, its body and which bytes of it
    // came, and the record header of its first fragment.
    std::uint16_t messageSeq = 0;
    std::uint32_t length = 0;
    std::vector<std::uint8_t> body;
    std::vector<bool> have;
    std::size_t missing = 0;
    std::vector<std::uint8_t> firstRecordHeader;
};

}  // namespace lirvano::rtc
