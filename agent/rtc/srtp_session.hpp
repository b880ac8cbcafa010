// SRTP for one phone's audio, from the keys its DTLS handshake gave: our RTP and RTCP are
// protected with our key, the phone's RTCP (its receiver reports) checked and decrypted
// with its key. libsrtp2 does the work; this owns its sessions.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "text/error.hpp"

struct srtp_ctx_t_;

namespace lirvano::rtc {

// The protection profiles of RFC 5764 we offer, by their IANA numbers. Both use 128-bit
// AES counter mode and 14-byte salts; they differ only in the RTP tag (80 or 32 bits).
enum class srtpProfile : std::uint16_t {
    aes128CmHmacSha1_80 = 0x0001,
    aes128CmHmacSha1_32 = 0x0002,
};

inline constexpr std::size_t srtpKeyLength = 16;
// What protecting may add behind a packet at most (libsrtp's SRTP_MAX_TRAILER_LEN): a
// sender that reserves this much keeps its buffer from moving.
inline constexpr std::size_t srtpTrailerRoom = 144;
inline constexpr std::size_t srtpSaltLength = 14;

struct srtpKeys {
    srtpProfile profile = srtpProfile::aes128CmHmacSha1_80;
    std::array<std::uint8_t, srtpKeyLength + srtpSaltLength> local{};   // ours (the DTLS server's): key, then salt
    std::array<std::uint8_t, srtpKeyLength + srtpSaltLength> remote{};  // the phone's (the client's)
};

// Movable, not copyable; a moved-from session refuses every packet.
class srtpSession {
public:
    static Result<srtpSession> create(const srtpKeys& keys);

    // In place; the packet grows by the tag (and SRTCP's index). False leaves the packet as
    // it was: too short, too long, or a sequence number already sent.
    bool protectRtp(std::vector<std::uint8_t>& packet);
    bool protectRtcp(std::vector<std::uint8_t>& packet);
    // In place; false for a packet that fails its check or replays one already taken.
    bool unprotectRtcp(std::vector<std::uint8_t>& packet);

private:
    struct sessionDeleter {
        void operator()(srtp_ctx_t_* session) const;
    };
    using sessionPtr = std::unique_ptr<srtp_ctx_t_, sessionDeleter>;

    srtpSession(sessionPtr outbound, sessionPtr inbound);

    // libsrtp keeps one stream template per session, so the two directions are two sessions.
    sessionPtr outbound;
    sessionPtr inbound;
};

}  // namespace lirvano::rtc
