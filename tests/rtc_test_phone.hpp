// A phone's browser on the WebRTC side, in pieces the host test and the fan-out bench
// share: its DTLS identity and its offer (the Firefox fixture with that identity's
// fingerprint), what it reads from the agent's answer, the connectivity checks it sends,
// and its SRTP receiver straight on libsrtp. Nothing here asserts: the callers check.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/udp.hpp>
#include <mbedtls/md.h>
#include <mbedtls/ssl.h>
#include <srtp2/srtp.h>
#include <zlib.h>

#include "rtc/dtls_identity.hpp"
#include "rtc/sdp.hpp"
#include "rtc/stun.hpp"

namespace lirvano::rtc::testing {

using bytes = std::vector<std::uint8_t>;

// Made once (a key generation); null if it could not be made.
inline const std::shared_ptr<const dtlsIdentity>& browserIdentity() {
    static const std::shared_ptr<const dtlsIdentity> identity = [] {
        auto made = dtlsIdentity::create();
        return made ? *made : nullptr;
    }();
    return identity;
}

// Firefox numbers Opus 109, so the payload type has to come from the offer.
constexpr std::uint8_t offeredOpusType = 109;
constexpr std::string_view offeredUfrag = "3f9a1c7e";

// The fixture offer as this browser would make it: its own certificate's fingerprint.
inline std::string offerText() {
    std::ifstream in(std::string(LIRVANO_SOURCE_DIR) + "/tests/fixtures/sdp/firefox_recvonly.sdp", std::ios::binary);
    std::ostringstream out;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("a=fingerprint:sha-256 ")) line = "a=fingerprint:sha-256 " + browserIdentity()->fingerprintText();
        out << line << '\n';
    }
    return out.str();
}

// What the browser takes from the agent's answer.
struct answered {
    std::string ufrag, pwd;
    std::vector<std::uint8_t> fingerprint;
    std::string candidateAddress;
    std::uint16_t candidatePort = 0;
    std::uint32_t ssrc = 0;
};

inline std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

inline answered readAnswer(const std::string& text) {
    answered a;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto after = [&](std::string_view prefix) { return line.substr(prefix.size()); };
        if (line.starts_with("a=ice-ufrag:")) a.ufrag = after("a=ice-ufrag:");
        if (line.starts_with("a=ice-pwd:")) a.pwd = after("a=ice-pwd:");
        if (line.starts_with("a=fingerprint:sha-256 "))
            a.fingerprint = sdp::readFingerprint(after("a=fingerprint:sha-256 ")).value_or(std::vector<std::uint8_t>{});
        if (line.starts_with("a=candidate:")) {
            const auto w = words(line);  // foundation component udp priority address port typ host
            if (w.size() >= 8 && a.candidatePort == 0) {
                a.candidateAddress = w[4];
                a.candidatePort = static_cast<std::uint16_t>(std::stoul(w[5]));
            }
        }
        if (line.starts_with("a=ssrc:") && a.ssrc == 0) a.ssrc = static_cast<std::uint32_t>(std::stoul(after("a=ssrc:")));
    }
    return a;
}

// A browser's connectivity check: USERNAME, PRIORITY, ICE-CONTROLLING, USE-CANDIDATE when
// it nominates, MESSAGE-INTEGRITY keyed with `key`, FINGERPRINT.
class checkBuilder {
public:
    static bytes build(const stun::transactionId& id, std::string_view username, std::string_view key, bool nominate) {
        checkBuilder b;
        b.put16(stun::bindingRequestType);
        b.put16(0);
        b.put32(stun::magicCookie);
        b.m.insert(b.m.end(), id.begin(), id.end());
        b.attribute(stun::attribute::username, bytes(username.begin(), username.end()));
        b.attribute(stun::attribute::priority, {0x6e, 0x7f, 0x1e, 0xff});
        b.attribute(stun::attribute::iceControlling, {1, 2, 3, 4, 5, 6, 7, 8});
        if (nominate) b.attribute(stun::attribute::useCandidate, {});

        // The HMAC covers the message up to its own attribute, the length counting it in.
        b.attribute(stun::attribute::messageIntegrity, bytes(20, 0));
        b.setLength();
        mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA1), reinterpret_cast<const unsigned char*>(key.data()),
                        key.size(), b.m.data(), b.m.size() - 24, b.m.data() + b.m.size() - 20);

        b.attribute(stun::attribute::fingerprint, bytes(4, 0));
        b.setLength();
        const auto crc = static_cast<std::uint32_t>(crc32(0L, b.m.data(), static_cast<uInt>(b.m.size() - 8))) ^ 0x5354554e;
        for (int i = 0; i < 4; ++i) b.m[b.m.size() - 4 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        return b.m;
    }

private:
    void put16(std::uint16_t v) {
        m.push_back(static_cast<std::uint8_t>(v >> 8));
        m.push_back(static_cast<std::uint8_t>(v));
    }
    void put32(std::uint32_t v) {
        put16(static_cast<std::uint16_t>(v >> 16));
        put16(static_cast<std::uint16_t>(v));
    }
    void attribute(std::uint16_t type, const bytes& value) {
        put16(type);
        put16(static_cast<std::uint16_t>(value.size()));
        m.insert(m.end(), value.begin(), value.end());
        m.resize(m.size() + (4 - value.size() % 4) % 4, 0);
    }
    void setLength() {
        const std::size_t length = m.size() - stun::headerBytes;
        m[2] = static_cast<std::uint8_t>(length >> 8);
        m[3] = static_cast<std::uint8_t>(length);
    }
    bytes m;
};

inline std::optional<boost::asio::ip::udp::endpoint> xorMappedAddress(const stun::message& answer) {
    for (const auto& a : answer.attributes) {
        if (a.type != stun::attribute::xorMappedAddress || a.value.size() != 8 || a.value[1] != 0x01) continue;
        const auto port = static_cast<std::uint16_t>(((a.value[2] << 8) | a.value[3]) ^ (stun::magicCookie >> 16));
        std::uint32_t address = 0;
        for (int i = 0; i < 4; ++i) address = address << 8 | a.value[4 + i];
        return boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4(address ^ stun::magicCookie), port);
    }
    return std::nullopt;
}

// The browser's SRTP receiver, straight on libsrtp, keyed from its own view of the 60
// bytes of RFC 5764 4.2: client key | server key | client salt | server salt.
// One side's key and salt, as libsrtp takes them (key | salt).
inline std::array<std::uint8_t, 30> srtpKeyOf(const std::array<std::uint8_t, 60>& m, bool server) {
    std::array<std::uint8_t, 30> keyAndSalt{};
    const std::size_t key = server ? 16 : 0, salt = server ? 46 : 32;
    std::copy(m.begin() + key, m.begin() + key + 16, keyAndSalt.begin());
    std::copy(m.begin() + salt, m.begin() + salt + 14, keyAndSalt.begin() + 16);
    return keyAndSalt;
}

// A libsrtp session for one direction, or nullptr; RTCP always carries the 80-bit tag.
inline srtp_t openSrtp(std::array<std::uint8_t, 30> keyAndSalt, bool shortRtpTag, srtp_ssrc_type_t direction) {
    srtp_policy_t policy{};
    if (shortRtpTag)
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtp);
    else
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    policy.ssrc.type = direction;
    policy.key = keyAndSalt.data();
    srtp_t s = nullptr;
    return srtp_create(&s, &policy) == srtp_err_status_ok ? s : nullptr;
}

class srtpReceiver {
public:
    srtpReceiver(const std::array<std::uint8_t, 60>& m, mbedtls_ssl_srtp_profile profile)
        : session(openSrtp(srtpKeyOf(m, true), profile == MBEDTLS_TLS_SRTP_AES128_CM_HMAC_SHA1_32, ssrc_any_inbound)) {}

    bool ready() const { return session != nullptr; }
    bool unprotectRtp(bytes& p) { return run(p, false); }
    bool unprotectRtcp(bytes& p) { return run(p, true); }

private:
    bool run(bytes& p, bool rtcp) {
        if (!session) return false;
        int n = static_cast<int>(p.size());
        const srtp_err_status_t status =
            rtcp ? srtp_unprotect_rtcp(session.get(), p.data(), &n) : srtp_unprotect(session.get(), p.data(), &n);
        if (status != srtp_err_status_ok) return false;
        p.resize(static_cast<std::size_t>(n));
        return true;
    }
    struct deleter {
        void operator()(srtp_ctx_t* s) const { srtp_dealloc(s); }
    };
    std::unique_ptr<srtp_ctx_t, deleter> session;
};

// The browser's own SRTCP, keyed with its half of the 60 bytes (the client key and salt):
// its receiver reports.
class srtcpSender {
public:
    explicit srtcpSender(const std::array<std::uint8_t, 60>& m)
        : session(openSrtp(srtpKeyOf(m, false), false, ssrc_any_outbound)) {}

    bool protectRtcp(bytes& p) {
        if (!session) return false;
        int n = static_cast<int>(p.size());
        p.resize(p.size() + SRTP_MAX_TRAILER_LEN);
        if (srtp_protect_rtcp(session.get(), p.data(), &n) != srtp_err_status_ok) return false;
        p.resize(static_cast<std::size_t>(n));
        return true;
    }

private:
    struct deleter {
        void operator()(srtp_ctx_t* s) const { srtp_dealloc(s); }
    };
    std::unique_ptr<srtp_ctx_t, deleter> session;
};

inline bool isDtls(const bytes& d) { return !d.empty() && d[0] >= 20 && d[0] <= 63; }

}  // namespace lirvano::rtc::testing
