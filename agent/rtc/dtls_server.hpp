// The DTLS side of one phone's WebRTC audio: the agent answers with a=setup:passive, so the
// phone's browser is the DTLS client and this is its server. It runs the handshake over
// the datagrams it is given, checks the browser's self-signed certificate against the
// fingerprint of its SDP offer (ICE has already proven the address, so there is no cookie
// exchange), and gives the SRTP keys of RFC 5764 once connected.
//
// Driven by its owner's thread alone: receive() for each datagram from the phone, tick()
// every ~50 ms for the handshake's retransmissions. Both may call `send` before they
// return; `send` must not call back into the server.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "rtc/dtls_identity.hpp"
#include "rtc/srtp_session.hpp"
#include "text/error.hpp"

namespace lirvano::rtc {

enum class dtlsState { handshaking, connected, failed, closed };

// Until a ClientHello arrives no timer runs: the owner's own deadline (ICE's) covers a
// phone that never starts. A moved-from server may only be destroyed or assigned to.
class dtlsServer {
public:
    using sendFunction = std::function<void(std::span<const std::uint8_t>)>;
    using clockFunction = std::function<std::chrono::steady_clock::time_point()>;

    static Result<dtlsServer> create(std::shared_ptr<const dtlsIdentity> identity,
                                     const certificateFingerprint& peerFingerprint, sendFunction send,
                                     clockFunction clock);
    dtlsServer(dtlsServer&&) noexcept;
    dtlsServer& operator=(dtlsServer&&) noexcept;
    ~dtlsServer();

    void receive(std::span<const std::uint8_t> datagram);
    void tick();

    dtlsState state() const;
    // Why the state is failed, for the log ("" otherwise).
    const std::string& failure() const;
    std::optional<srtpKeys> keys() const;

private:
    struct session;
    explicit dtlsServer(std::unique_ptr<session> s);
    // On the heap: mbedtls keeps pointers into it, so it never moves.
    std::unique_ptr<session> s;
};

}  // namespace lirvano::rtc
