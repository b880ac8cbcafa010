// Datagrams from a phone into a fresh DTLS server, with its retransmission timer run
// between them: whatever arrives, the server neither crashes nor connects (connecting
// would need the server's own ephemeral key, new in every run), and a failure says why.
//
// Input layout: datagrams, each after its length in two bytes (big-endian); a length
// running past the end takes what is left. After each datagram the clock moves 250 ms on
// and the server ticks.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "fuzz_check.hpp"
#include "rtc/dtls_identity.hpp"
#include "rtc/dtls_server.hpp"

namespace {

// One key generation for the whole run; the peer's fingerprint is its own, so no input
// can carry a certificate that matches it.
const std::shared_ptr<const lirvano::rtc::dtlsIdentity>& identity() {
    static const auto made = lirvano::rtc::dtlsIdentity::create();
    FUZZ_REQUIRE(made.ok());
    return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lirvano::rtc;
    std::chrono::steady_clock::time_point now{};
    std::size_t sent = 0;
    auto server = dtlsServer::create(
        identity(), identity()->fingerprint(), [&](std::span<const std::uint8_t> d) {
            FUZZ_REQUIRE(!d.empty());
            sent += d.size();
        },
        [&] { return now; });
    FUZZ_REQUIRE(server.ok());

    std::span<const std::uint8_t> rest(data, size);
    for (int datagrams = 0; rest.size() >= 2 && datagrams < 64; ++datagrams) {
        const std::size_t length = std::min<std::size_t>(std::size_t{rest[0]} << 8 | rest[1], rest.size() - 2);
        server->receive(rest.subspan(2, length));
        rest = rest.subspan(2 + length);
        now += std::chrono::milliseconds(250);
        server->tick();
        FUZZ_REQUIRE(server->state() != dtlsState::connected);
        FUZZ_REQUIRE(!server->keys());
        FUZZ_REQUIRE((server->state() == dtlsState::failed) == !server->failure().empty());
    }
    return 0;
}
