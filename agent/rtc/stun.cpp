/*
 * Reads the STUN messages of ICE connectivity checks and builds the replies. readMessage checks
 * the framing, splits the attributes into views of the datagram and verifies a FINGERPRINT;
 * readBindingRequest and integrityMatches both start from it. The first extracts the fields
 * without checking the HMAC, so they are authenticated once integrityMatches has also returned
 * true for the right key. Replies grow by appending, and the order counts: MESSAGE-INTEGRITY and
 * FINGERPRINT cover the bytes before them.
 */
#include "rtc/stun.hpp"

#include <algorithm>

#include <mbedtls/md.h>
#include <zlib.h>

#include "rtc/byte_order.hpp"

namespace lirvano::stun {
namespace {

constexpr std::size_t attributeHeaderBytes = 4;
constexpr std::size_t integrityBytes = 20;  // an HMAC-SHA1
constexpr std::size_t fingerprintBytes = 4;
constexpr std::uint32_t fingerprintXor = 0x5354554e;
constexpr std::size_t usernameLimit = 512;  // RFC 5389 15.3: less than 513 bytes
constexpr std::size_t reasonLimit = 127;    // RFC 5389 15.6: less than 128 characters
constexpr std::array<std::uint8_t, 4> cookieBytes = {0x21, 0x12, 0xA4, 0x42};

using digest = std::array<std::uint8_t, integrityBytes>;

using rtc::read16;
using rtc::read32;

std::uint64_t read64(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint64_t>(read32(bytes, at)) << 32 | read32(bytes, at + 4);
}

// Rounds up to a multiple of 4, the alignment of STUN attributes: 5 gives 8, while 0 and 8 stay.
std::size_t padded(std::size_t length) { return (length + 3) & ~std::size_t{3}; }

std::uint32_t fingerprintOf(std::span<const std::uint8_t> covered) {
    // The inner call with Z_NULL yields zlib's starting value for a CRC.
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), covered.data(), static_cast<uInt>(covered.size()));
    return static_cast<std::uint32_t>(crc) ^ fingerprintXor;
}

std::optional<digest> hmacSha1(std::string_view key, std::span<const std::uint8_t> covered) {
    const mbedtls_md_info_t* sha1 = mbedtls_md_info_from_type(MBEDTLS_MD_SHA1);
    // mbedTLS gives null for a hash its build leaves out.
    if (sha1 == nullptr) return std::nullopt;
    // An empty view may hold a null pointer, which the library would hand to memcpy.
    static constexpr unsigned char noKey = 0;
    const auto* keyBytes = key.empty() ? &noKey : reinterpret_cast<const unsigned char*>(key.data());
    digest out{};
    if (mbedtls_md_hmac(sha1, keyBytes, key.size(), covered.data(), covered.size(), out.data()) != 0)
        return std::nullopt;
    return out;
}

// The whole digest is always compared, so the time taken says nothing about where a forged
// one first differs.
bool equalDigests(std::span<const std::uint8_t> a, const digest& b) {
    if (a.size() != b.size()) return false;
    std::uint8_t difference = 0;
    // Collects the differing bits of all bytes; the result is 0 just when the digests are equal.
    for (std::size_t i = 0; i < b.size(); ++i) difference |= static_cast<std::uint8_t>(a[i] ^ b[i]);
    return difference == 0;
}

// The message's length field, set to what follows the header so far plus an attribute of
// valueBytes about to be appended: MESSAGE-INTEGRITY and FINGERPRINT each cover a header
// that already counts them.
void setLengthCounting(std::vector<std::uint8_t>& out, std::size_t valueBytes) {
    // out must already hold the whole header, or the subtraction wraps. In a success reply with an
    // IPv4 address, out has 32 bytes before the integrity, so the length becomes 32 - 20 + 4 + 20
    // = 36; before the fingerprint it has 56, giving 44.
    const std::size_t length = out.size() - headerBytes + attributeHeaderBytes + padded(valueBytes);
    out[2] = static_cast<std::uint8_t>(length >> 8);
    out[3] = static_cast<std::uint8_t>(length);
}

std::vector<std::uint8_t> header(std::uint16_t type, const transactionId& transaction) {
    std::vector<std::uint8_t> out;
    out.reserve(headerBytes + 64);
    rtc::put16(out, type);
    // A placeholder for the length. appendIntegrity or appendFingerprint fills it in, so a message
    // must end with one of them.
    rtc::put16(out, 0);
    out.insert(out.end(), cookieBytes.begin(), cookieBytes.end());
    out.insert(out.end(), transaction.begin(), transaction.end());
    return out;
}

void appendAttribute(std::vector<std::uint8_t>& out, std::uint16_t type, std::span<const std::uint8_t> value) {
    rtc::put16(out, type);
    rtc::put16(out, static_cast<std::uint16_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
    // The length field above holds the unpadded size; zero bytes then align the next attribute. A
    // value of 5 bytes is written with length 5 and followed by 3 zeros.
    out.resize(out.size() + padded(value.size()) - value.size(), 0);
}

void appendXorMappedAddress(std::vector<std::uint8_t>& out, const transactionId& transaction,
                            const boost::asio::ip::udp::endpoint& mapped) {
    boost::asio::ip::address address = mapped.address();
    // A dual-stack socket shows an IPv4 peer as ::ffff:a.b.c.d. It is turned back so the peer sees
    // the IPv4 address and family it really uses.
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    // IPv4 is masked with the cookie, IPv6 with the cookie followed by the transaction.
    std::array<std::uint8_t, 16> mask{};
    std::copy(cookieBytes.begin(), cookieBytes.end(), mask.begin());
    std::copy(transaction.begin(), transaction.end(), mask.begin() + cookieBytes.size());

    std::vector<std::uint8_t> value;
    value.push_back(0);
    value.push_back(address.is_v4() ? 0x01 : 0x02);
    // The port is masked with the cookie's upper half, 0x2112: port 9 is written as 0x211B.
    rtc::put16(value, static_cast<std::uint16_t>(mapped.port() ^ (magicCookie >> 16)));
    const auto appendMasked = [&](const auto& bytes) {
        // An IPv4 address has 4 bytes, so it meets just the cookie part of the mask; IPv6 uses all
        // 16.
        for (std::size_t i = 0; i < bytes.size(); ++i) value.push_back(static_cast<std::uint8_t>(bytes[i] ^ mask[i]));
    };
    if (address.is_v4()) {
        appendMasked(address.to_v4().to_bytes());
    } else {
        appendMasked(address.to_v6().to_bytes());
    }
    appendAttribute(out, attribute::xorMappedAddress, value);
}

bool appendIntegrity(std::vector<std::uint8_t>& out, std::string_view key) {
    // The length must be set before the HMAC is computed, as the header is part of what it covers.
    // If the HMAC fails, out is left with a length that counts a missing attribute and has to be
    // discarded.
    setLengthCounting(out, integrityBytes);
    const auto mac = hmacSha1(key, out);
    if (!mac) return false;
    appendAttribute(out, attribute::messageIntegrity, *mac);
    return true;
}

void appendFingerprint(std::vector<std::uint8_t>& out) {
    // Replaces the length the integrity step left, so this attribute has to be the last one
    // appended.
    setLengthCounting(out, fingerprintBytes);
    const std::uint32_t crc = fingerprintOf(out);
    rtc::put16(out, attribute::fingerprint);
    rtc::put16(out, fingerprintBytes);
    rtc::put32(out, crc);
}

// Cut to at most limit bytes without splitting a UTF-8 sequence.
std::string_view cutAtCharacter(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // text[n] is the first byte cut off. If it continues a character, n moves back to that
    // character's lead byte, which is cut too: with limit 127 and a two-byte character at 126 and
    // 127, n ends at 126.
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

}  // namespace

bool looksLikeStun(std::span<const std::uint8_t> datagram) {
    // Comes first, as the reads below need a full header.
    if (datagram.size() < headerBytes) return false;
    if (datagram[0] > 3) return false;
    if (read32(datagram, 4) != magicCookie) return false;
    const std::size_t length = read16(datagram, 2);
    // The length must match the datagram exactly, so both truncated messages and trailing bytes
    // are refused.
    return length % 4 == 0 && headerBytes + length == datagram.size();
}

std::optional<message> readMessage(std::span<const std::uint8_t> datagram) {
    if (!looksLikeStun(datagram)) return std::nullopt;
    message m;
    m.type = read16(datagram, 0);
    std::copy_n(datagram.begin() + 8, m.transaction.size(), m.transaction.begin());

    // Each step moves on by at least one attribute header, so the loop ends within a
    // quarter of the datagram's size.
    std::size_t at = headerBytes;
    while (at < datagram.size()) {
        if (datagram.size() - at < attributeHeaderBytes) return std::nullopt;
        const std::uint16_t type = read16(datagram, at);
        const std::size_t length = read16(datagram, at + 2);
        // The padding has to be present as well. The check above makes sure that the subtraction
        // does not wrap.
        if (padded(length) > datagram.size() - at - attributeHeaderBytes) return std::nullopt;
        // The value stays a view into the datagram, which must outlive the message. The offset
        // marks where the bytes covered by an integrity or fingerprint attribute end.
        m.attributes.push_back(rawAttribute{type, datagram.subspan(at + attributeHeaderBytes, length), at});
        at += attributeHeaderBytes + padded(length);
    }

    for (std::size_t i = 0; i < m.attributes.size(); ++i) {
        const rawAttribute& a = m.attributes[i];
        if (a.type != attribute::fingerprint) continue;
        // Being last also rules out a second FINGERPRINT, since the first would then have another
        // attribute behind it.
        if (i + 1 != m.attributes.size() || a.value.size() != fingerprintBytes) return std::nullopt;
        if (read32(a.value, 0) != fingerprintOf(datagram.first(a.offset))) return std::nullopt;
    }
    return m;
}

std::optional<bindingRequest> readBindingRequest(std::span<const std::uint8_t> datagram) {
    const auto m = readMessage(datagram);
    if (!m || m->type != bindingRequestType) return std::nullopt;

    bindingRequest request;
    request.transaction = m->transaction;
    bool haveUsername = false, haveIntegrity = false, havePriority = false;
    bool saidControlling = false, saidControlled = false;
    for (const rawAttribute& a : m->attributes) {
        if (haveIntegrity) break;  // what follows is ignored, or is the FINGERPRINT already checked
        const std::size_t size = a.value.size();
        switch (a.type) {
        case attribute::username:
            if (size > usernameLimit) return std::nullopt;
            // The first occurrence counts, but a repeat must still pass the size check. PRIORITY
            // and the tie-breaker are handled the same way.
            if (!haveUsername) request.username.assign(a.value.begin(), a.value.end());
            haveUsername = true;
            break;
        case attribute::messageIntegrity:
            if (size != integrityBytes) return std::nullopt;
            haveIntegrity = true;
            break;
        case attribute::priority:
            if (size != 4) return std::nullopt;
            if (!havePriority) request.priority = read32(a.value, 0);
            havePriority = true;
            break;
        case attribute::useCandidate:
            if (size != 0) return std::nullopt;
            request.useCandidate = true;
            break;
        case attribute::iceControlling:
        case attribute::iceControlled: {
            if (size != 8) return std::nullopt;
            const bool controlling = a.type == attribute::iceControlling;
            if (!saidControlling && !saidControlled) request.tieBreaker = read64(a.value, 0);
            (controlling ? saidControlling : saidControlled) = true;
            break;
        }
        default:
            if (a.type < 0x8000) return std::nullopt;  // comprehension-required, unknown to us
            break;
        }
    }
    // PRIORITY and a role are not demanded here; without a role attribute, controlling is false.
    // Claiming both roles is a contradiction and refuses the request.
    if (!haveUsername || !haveIntegrity || (saidControlling && saidControlled)) return std::nullopt;
    request.controlling = saidControlling;
    return request;
}

bool integrityMatches(std::span<const std::uint8_t> datagram, std::string_view key) {
    const auto m = readMessage(datagram);
    if (!m) return false;
    const auto integrity = std::find_if(m->attributes.begin(), m->attributes.end(), [](const rawAttribute& a) {
        return a.type == attribute::messageIntegrity;
    });
    if (integrity == m->attributes.end() || integrity->value.size() != integrityBytes) return false;

    // RFC 5389 15.4: the HMAC covers the message up to the attribute, with a length field
    // that ends with the attribute, as it stood before anything after it was appended.
    std::vector<std::uint8_t> covered(datagram.begin(), datagram.begin() + static_cast<std::ptrdiff_t>(integrity->offset));
    // Done on a copy, leaving the datagram untouched. With a FINGERPRINT behind the integrity, the
    // received length is 8 more than the one the HMAC was computed over, so it has to be set back.
    setLengthCounting(covered, integrityBytes);
    const auto expected = hmacSha1(key, covered);
    // False as well when the HMAC could not be computed.
    return expected && equalDigests(integrity->value, *expected);
}

std::optional<ufragPair> splitUsername(std::string_view username) {
    const std::size_t colon = username.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const ufragPair pair{username.substr(0, colon), username.substr(colon + 1)};
    // Exactly one colon with text on both sides: "abcd:efgh" gives local "abcd" and remote "efgh".
    // Both are views into username.
    if (pair.local.empty() || pair.remote.empty() || pair.remote.find(':') != std::string_view::npos)
        return std::nullopt;
    return pair;
}

std::vector<std::uint8_t> bindingSuccess(const transactionId& transaction,
                                         const boost::asio::ip::udp::endpoint& mapped,
                                         std::string_view key) {
    std::vector<std::uint8_t> out = header(bindingSuccessType, transaction);
    appendXorMappedAddress(out, transaction, mapped);
    // An empty vector tells the caller there is no reply to send.
    if (!appendIntegrity(out, key)) return {};
    appendFingerprint(out);
    return out;
}

std::vector<std::uint8_t> bindingError(const transactionId& transaction, int code, std::string_view reason) {
    // The code is split into a class of 3 to 6 and a number of 0 to 99, so anything else is sent
    // as 500.
    if (code < 300 || code > 699) code = 500;
    const std::string_view phrase = cutAtCharacter(reason, reasonLimit);
    // 487 becomes class 4 and number 87.
    std::vector<std::uint8_t> value = {0, 0, static_cast<std::uint8_t>(code / 100), static_cast<std::uint8_t>(code % 100)};
    value.insert(value.end(), phrase.begin(), phrase.end());

    std::vector<std::uint8_t> out = header(bindingErrorType, transaction);
    appendAttribute(out, attribute::errorCode, value);
    appendFingerprint(out);
    return out;
}

}  // namespace lirvano::stun
