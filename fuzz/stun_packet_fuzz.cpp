// Datagrams on the media socket as the STUN reader sees them: the demultiplexing test, the
// framing, the Binding request and its integrity (keyed with the password of the RFC 5769
// samples, so that the seeds reach past it). A readable request is answered as the agent
// would, and the answers must read back.
//
// The input is the datagram. Random changes almost never keep a FINGERPRINT right, so a
// datagram that ends with one's header is also tried with its CRC made right: that lets
// the search reach the attributes behind it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include <zlib.h>

#include "fuzz_check.hpp"
#include "rtc/stun.hpp"

namespace {

namespace stun = lirvano::stun;

constexpr std::string_view key = "VOkJxbRl1RmTxUk/WvJxBt";

// The attributes lie end to end from the header to the datagram's end, each value inside.
void checkTiling(const stun::message& m, std::span<const std::uint8_t> datagram) {
    std::size_t at = stun::headerBytes;
    for (const auto& a : m.attributes) {
        FUZZ_REQUIRE(a.offset == at);
        FUZZ_REQUIRE(a.value.data() == datagram.data() + at + 4);
        at += 4 + (a.value.size() + 3) / 4 * 4;
        FUZZ_REQUIRE(at <= datagram.size());
    }
    FUZZ_REQUIRE(at == datagram.size());
}

// An address of either family made from the transaction, so both builders are reached.
boost::asio::ip::udp::endpoint mappedFrom(const stun::transactionId& t) {
    const auto port = static_cast<unsigned short>(t[10] << 8 | t[11]);
    if (t[0] % 2 == 0) return {boost::asio::ip::address_v4({t[1], t[2], t[3], t[4]}), port};
    boost::asio::ip::address_v6::bytes_type b{};
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = t[i % t.size()];
    return {boost::asio::ip::address_v6(b), port};
}

void answer(const stun::bindingRequest& request) {
    const auto mapped = mappedFrom(request.transaction);
    const std::vector<std::uint8_t> success = stun::bindingSuccess(request.transaction, mapped, key);
    const auto read = stun::readMessage(success);
    FUZZ_REQUIRE(read && read->type == stun::bindingSuccessType && read->transaction == request.transaction);
    FUZZ_REQUIRE(stun::integrityMatches(success, key));
    const auto& address = read->attributes.front().value;
    FUZZ_REQUIRE(address.size() >= 4 && (address[2] << 8 | address[3]) == (mapped.port() ^ 0x2112));

    const int code = 300 + static_cast<int>(request.transaction[5]) * 2;
    const std::vector<std::uint8_t> error = stun::bindingError(request.transaction, code, request.username);
    const auto readError = stun::readMessage(error);
    FUZZ_REQUIRE(readError && readError->type == stun::bindingErrorType);
    FUZZ_REQUIRE(readError->attributes.size() == 2);
    FUZZ_REQUIRE(!stun::integrityMatches(error, key));
}

void check(std::span<const std::uint8_t> datagram) {
    const bool stunLike = stun::looksLikeStun(datagram);
    const auto m = stun::readMessage(datagram);
    FUZZ_REQUIRE(!m || stunLike);
    if (m) checkTiling(*m, datagram);

    const bool integrity = stun::integrityMatches(datagram, key);
    FUZZ_REQUIRE(!integrity || m);

    const auto request = stun::readBindingRequest(datagram);
    if (!request) return;
    FUZZ_REQUIRE(m && m->type == stun::bindingRequestType && m->transaction == request->transaction);
    FUZZ_REQUIRE(request->username.size() <= 512);
    if (const auto ufrags = stun::splitUsername(request->username)) {
        FUZZ_REQUIRE(std::string(ufrags->local) + ":" + std::string(ufrags->remote) == request->username);
    }
    answer(*request);
}

bool endsWithFingerprintHeader(std::span<const std::uint8_t> d) {
    const std::size_t n = d.size();
    return n >= stun::headerBytes + 8 && d[n - 8] == 0x80 && d[n - 7] == 0x28 && d[n - 6] == 0 && d[n - 5] == 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> datagram(data, size);
    check(datagram);
    if (!endsWithFingerprintHeader(datagram)) return 0;
    std::vector<std::uint8_t> refitted(datagram.begin(), datagram.end());
    const std::size_t at = size - 8;
    const auto crc = static_cast<std::uint32_t>(crc32(0L, refitted.data(), static_cast<uInt>(at))) ^ 0x5354554e;
    for (std::size_t i = 0; i < 4; ++i) refitted[at + 4 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    check(refitted);
    return 0;
}
