// STUN (RFC 5389) as an ICE-lite agent needs it: the agent never sends checks of its own,
// it only answers the browser's Binding requests on its UDP socket.
//
// Credentials are ICE's short-term ones: the browser's USERNAME is
// "<agentUfrag>:<browserUfrag>", and MESSAGE-INTEGRITY in both directions is keyed with
// the agent's ice-pwd. Every answer carries a FINGERPRINT, so that the browser can tell it
// from the DTLS and SRTP packets on the same 5-tuple.
//
// Reading is strict and bounded for any bytes: one message fills the whole datagram, the
// attributes tile it exactly, and a FINGERPRINT that is there must be last and must match.
// A request with an unknown comprehension-required attribute is unreadable rather than
// answered with 420: a browser never sends one, and staying silent gives a stranger who
// probes the port nothing to read. Reading does not check MESSAGE-INTEGRITY, because the
// key depends on the USERNAME it finds; the caller checks it with integrityMatches.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/udp.hpp>

namespace lirvano::stun {

inline constexpr std::size_t headerBytes = 20;
inline constexpr std::uint32_t magicCookie = 0x2112A442;

inline constexpr std::uint16_t bindingRequestType = 0x0001;
inline constexpr std::uint16_t bindingSuccessType = 0x0101;
inline constexpr std::uint16_t bindingErrorType = 0x0111;

namespace attribute {
inline constexpr std::uint16_t username = 0x0006;
inline constexpr std::uint16_t messageIntegrity = 0x0008;
inline constexpr std::uint16_t errorCode = 0x0009;
inline constexpr std::uint16_t xorMappedAddress = 0x0020;
inline constexpr std::uint16_t priority = 0x0024;
inline constexpr std::uint16_t useCandidate = 0x0025;
inline constexpr std::uint16_t software = 0x8022;
inline constexpr std::uint16_t fingerprint = 0x8028;
inline constexpr std::uint16_t iceControlled = 0x8029;
inline constexpr std::uint16_t iceControlling = 0x802A;
}  // namespace attribute

using transactionId = std::array<std::uint8_t, 12>;

// One attribute as it lies in the datagram; the value excludes the padding.
struct rawAttribute {
    std::uint16_t type = 0;
    std::span<const std::uint8_t> value;
    std::size_t offset = 0;  // of the attribute's header, from the start of the message
};

// A well-framed message whose FINGERPRINT, if any, matched. The values point into the
// datagram it was read from.
struct message {
    std::uint16_t type = 0;
    transactionId transaction{};
    std::vector<rawAttribute> attributes;
};

// The demultiplexing test of RFC 7983 (first byte 0 to 3), the magic cookie, and a length
// field that is a multiple of four and accounts for the whole datagram.
bool looksLikeStun(std::span<const std::uint8_t> datagram);

// The framing of any STUN message: header, attribute TLVs padded to four bytes, and the
// FINGERPRINT rule above.
std::optional<message> readMessage(std::span<const std::uint8_t> datagram);

struct bindingRequest {
    transactionId transaction{};
    std::string username;
    bool useCandidate = false;
    bool controlling = false;     // ICE-CONTROLLING; false also when neither role is given
    std::uint64_t tieBreaker = 0;
    std::uint32_t priority = 0;   // 0 when the request has no PRIORITY
};

// A Binding request with USERNAME and MESSAGE-INTEGRITY. Attributes after
// MESSAGE-INTEGRITY other than FINGERPRINT are ignored (RFC 5389 15.4); of an attribute
// given twice only the first counts. Unknown comprehension-optional attributes are
// skipped; unknown comprehension-required ones, both ICE roles at once, or a known
// attribute of the wrong size make the request unreadable.
std::optional<bindingRequest> readBindingRequest(std::span<const std::uint8_t> datagram);

// Whether the message's first MESSAGE-INTEGRITY is the HMAC-SHA1, keyed with key, of the
// message up to it, with the header's length counting up to the end of that attribute.
// False for a message that is not well framed or has no MESSAGE-INTEGRITY.
bool integrityMatches(std::span<const std::uint8_t> datagram, std::string_view key);

struct ufragPair {
    std::string_view local;   // the agent's ufrag, first in a request it receives
    std::string_view remote;  // the browser's
};

// The two ufrags of "<local>:<remote>"; nullopt unless there is exactly one colon with a
// non-empty ufrag on each side.
std::optional<ufragPair> splitUsername(std::string_view username);

// A Binding success response: XOR-MAPPED-ADDRESS of mapped (an IPv4-mapped IPv6 address,
// as a dual-stack socket reports IPv4 peers, is written as IPv4), MESSAGE-INTEGRITY keyed
// with key, and FINGERPRINT. Empty if the HMAC could not be computed.
std::vector<std::uint8_t> bindingSuccess(const transactionId& transaction,
                                         const boost::asio::ip::udp::endpoint& mapped,
                                         std::string_view key);

// A Binding error response with ERROR-CODE and FINGERPRINT, and no MESSAGE-INTEGRITY: it
// answers requests whose key is unknown or whose integrity failed (400, 401). A code
// outside 300..699 is sent as 500; the reason is cut to 127 bytes at a UTF-8 boundary.
std::vector<std::uint8_t> bindingError(const transactionId& transaction, int code,
                                       std::string_view reason);

}  // namespace lirvano::stun
