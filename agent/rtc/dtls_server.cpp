#include "rtc/dtls_server.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <utility>
#include <vector>

#include <mbedtls/platform_util.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include "rtc/dtls_fragments.hpp"
#include "rtc/mbedtls_support.hpp"
#include "system/owner_check.hpp"

namespace lirvano::rtc {

namespace {

using configOwner = mbedtlsOwned<mbedtls_ssl_config, mbedtls_ssl_config_init, mbedtls_ssl_config_free>;
using sslOwner = mbedtlsOwned<mbedtls_ssl_context, mbedtls_ssl_init, mbedtls_ssl_free>;

// What browsers offer for an ECDSA certificate; all of them are AEAD suites of DTLS 1.2.
constexpr int cipherSuites[] = {
    MBEDTLS_TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256,
    MBEDTLS_TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384,
    MBEDTLS_TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256,
    0,
};

constexpr mbedtls_ssl_srtp_profile srtpProfiles[] = {
    MBEDTLS_TLS_SRTP_AES128_CM_HMAC_SHA1_80,
    MBEDTLS_TLS_SRTP_AES128_CM_HMAC_SHA1_32,
    MBEDTLS_TLS_SRTP_UNSET,
};

// A phone's whole flight fits in a few datagrams; more waiting than this means it is
// flooding us, and the excess is dropped as a network would.
constexpr std::size_t receivedLimit = 32;
// Below every path's MTU once IP and UDP headers are added, as browsers keep theirs.
constexpr std::uint16_t datagramMtu = 1200;
// Retransmission starts at 200 ms and doubles up to 3 s; the handshake fails after that
// wait (about 6 s in all).
constexpr std::uint32_t retransmitMinMs = 200;
constexpr std::uint32_t retransmitMaxMs = 3000;
// Application data is not part of the audio path; reads are bounded so that a flood of
// records cannot hold the owner's thread.
constexpr int readLimit = 64;

constexpr char srtpExporterLabel[] = "EXTRACTOR-dtls_srtp";  // RFC 5764 4.2
constexpr std::size_t masterSecretLength = 48;
constexpr std::size_t randomLength = 32;
constexpr std::size_t keyingMaterialLength = 2 * (srtpKeyLength + srtpSaltLength);

}  // namespace

struct dtlsServer::session {
    session(std::shared_ptr<const dtlsIdentity> identity, const certificateFingerprint& expected, sendFunction send,
            clockFunction clock)
        : identity(std::move(identity)), expected(expected), send(std::move(send)), clock(std::move(clock)) {}
    ~session() { forgetSecrets(); }

    Error setUp();
    void advance();
    void finishHandshake();
    void readApplicationData();
    void fail(std::string reason);
    std::string reasonFor(int ret) const;
    void forgetSecrets();

    static int sendDatagram(void* context, const unsigned char* data, std::size_t size);
    static int receiveDatagram(void* context, unsigned char* buffer, std::size_t size);
    static void setTimer(void* context, std::uint32_t intermediateMs, std::uint32_t finalMs);
    static int getTimer(void* context);
    static int verifyPeer(void* context, mbedtls_x509_crt* certificate, int depth, std::uint32_t* flags);
    static int exportKeys(void* context, const unsigned char* master, const unsigned char* keyBlock,
                          std::size_t macLength, std::size_t keyLength, std::size_t ivLength,
                          const unsigned char clientRandom[32], const unsigned char serverRandom[32],
                          mbedtls_tls_prf_types prf);

    threadOwner owner;
    const std::shared_ptr<const dtlsIdentity> identity;  // outlives the contexts below, which point into it
    const certificateFingerprint expected;
    const sendFunction send;
    const clockFunction clock;

    clientHelloAssembly fragments;  // the browser's ClientHello, in pieces until it is whole
    std::deque<std::vector<std::uint8_t>> received;

    struct timer {
        std::chrono::steady_clock::time_point start;
        std::chrono::milliseconds intermediate;
        std::chrono::milliseconds final;
    };
    std::optional<timer> retransmit;

    bool peerMatches = false;
    bool peerMismatch = false;

    bool exported = false;
    mbedtls_tls_prf_types prfType = MBEDTLS_SSL_TLS_PRF_NONE;
    std::array<unsigned char, masterSecretLength> master{};
    std::array<unsigned char, 2 * randomLength> randoms{};  // client's, then server's

    dtlsState state = dtlsState::handshaking;
    std::string failure;
    std::optional<srtpKeys> keys;

    // Freed in reverse: the TLS context, then its configuration, then the generator.
    drbgOwner drbg;
    configOwner conf;
    sslOwner ssl;
};

Error dtlsServer::session::setUp() {
    if (Error e = seedDrbg(drbg.get(), "lirvano dtls server")) return e;
    mbedtls_ssl_config* c = conf.get();
    if (int ret = mbedtls_ssl_config_defaults(c, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_DATAGRAM,
                                              MBEDTLS_SSL_PRESET_DEFAULT))
        return Error("dtls configuration: " + mbedtlsErrorText(ret), ret);
    mbedtls_ssl_conf_rng(c, mbedtls_ctr_drbg_random, drbg.get());
    mbedtls_ssl_conf_min_version(c, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
    mbedtls_ssl_conf_ciphersuites(c, cipherSuites);
    // Optional: the browser's certificate is self-signed, so no chain can vouch for it;
    // verifyPeer takes it by its fingerprint instead, and finishHandshake insists it came.
    mbedtls_ssl_conf_authmode(c, MBEDTLS_SSL_VERIFY_OPTIONAL);
    mbedtls_ssl_conf_verify(c, verifyPeer, this);
    if (int ret = mbedtls_ssl_conf_own_cert(c, identity->certificate(), identity->key()))
        return Error("dtls certificate: " + mbedtlsErrorText(ret), ret);
    if (int ret = mbedtls_ssl_conf_dtls_srtp_protection_profiles(c, srtpProfiles))
        return Error("dtls srtp profiles: " + mbedtlsErrorText(ret), ret);
    // ICE has proven the phone's address before any DTLS, so no HelloVerifyRequest.
    mbedtls_ssl_conf_dtls_cookies(c, nullptr, nullptr, nullptr);
    mbedtls_ssl_conf_handshake_timeout(c, retransmitMinMs, retransmitMaxMs);
    mbedtls_ssl_conf_export_keys_ext_cb(c, exportKeys, this);

    if (int ret = mbedtls_ssl_setup(ssl.get(), c)) return Error("dtls setup: " + mbedtlsErrorText(ret), ret);
    mbedtls_ssl_set_bio(ssl.get(), this, sendDatagram, receiveDatagram, nullptr);
    mbedtls_ssl_set_timer_cb(ssl.get(), this, setTimer, getTimer);
    mbedtls_ssl_set_mtu(ssl.get(), datagramMtu);
    return {};
}

void dtlsServer::session::advance() {
    if (state == dtlsState::handshaking) {
        const int ret = mbedtls_ssl_handshake(ssl.get());
        if (ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE) return;
        if (ret != 0) return fail(reasonFor(ret));
        finishHandshake();
    }
    if (state == dtlsState::connected) readApplicationData();
}

void dtlsServer::session::finishHandshake() {
    // A client may answer the certificate request with none; only a matching one will do.
    if (!peerMatches) {
        mbedtls_ssl_send_alert_message(ssl.get(), MBEDTLS_SSL_ALERT_LEVEL_FATAL, MBEDTLS_SSL_ALERT_MSG_NO_CERT);
        return fail("the phone sent no certificate");
    }
    mbedtls_dtls_srtp_info negotiated{};
    mbedtls_ssl_get_dtls_srtp_negotiation_result(ssl.get(), &negotiated);
    const auto profile = negotiated.chosen_dtls_srtp_profile;
    if (profile != MBEDTLS_TLS_SRTP_AES128_CM_HMAC_SHA1_80 && profile != MBEDTLS_TLS_SRTP_AES128_CM_HMAC_SHA1_32) {
        mbedtls_ssl_send_alert_message(ssl.get(), MBEDTLS_SSL_ALERT_LEVEL_FATAL, MBEDTLS_SSL_ALERT_MSG_HANDSHAKE_FAILURE);
        return fail("the phone offered no SRTP profile we use");
    }
    if (!exported) return fail("the handshake gave no key material");

    std::array<unsigned char, keyingMaterialLength> material{};
    if (int ret = mbedtls_ssl_tls_prf(prfType, master.data(), master.size(), srtpExporterLabel, randoms.data(),
                                      randoms.size(), material.data(), material.size()))
        return fail("srtp key export: " + mbedtlsErrorText(ret));
    // RFC 5764 4.2: client key | server key | client salt | server salt.
    const auto key = [&](std::size_t at) { return material.begin() + at; };
    srtpKeys k;
    k.profile = static_cast<srtpProfile>(profile);
    std::copy(key(0), key(srtpKeyLength), k.remote.begin());
    std::copy(key(srtpKeyLength), key(2 * srtpKeyLength), k.local.begin());
    std::copy(key(2 * srtpKeyLength), key(2 * srtpKeyLength + srtpSaltLength), k.remote.begin() + srtpKeyLength);
    std::copy(key(2 * srtpKeyLength + srtpSaltLength), material.end(), k.local.begin() + srtpKeyLength);
    mbedtls_platform_zeroize(material.data(), material.size());
    forgetSecrets();
    keys = k;
    state = dtlsState::connected;
}

void dtlsServer::session::readApplicationData() {
    std::array<unsigned char, 2048> discard{};
    for (int i = 0; i < readLimit; ++i) {
        const int ret = mbedtls_ssl_read(ssl.get(), discard.data(), discard.size());
        if (ret > 0) continue;
        if (ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE) return;
        if (ret == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) {
            state = dtlsState::closed;
            keys.reset();
            return;
        }
        return fail(reasonFor(ret));
    }
}

void dtlsServer::session::fail(std::string reason) {
    state = dtlsState::failed;
    failure = std::move(reason);
    keys.reset();
    forgetSecrets();
}

std::string dtlsServer::session::reasonFor(int ret) const {
    if (peerMismatch) return "the phone's certificate does not match its fingerprint";
    if (ret == MBEDTLS_ERR_SSL_TIMEOUT) return "the phone did not finish the handshake in time";
    if (ret == MBEDTLS_ERR_SSL_FATAL_ALERT_MESSAGE)
        return "the phone ended the handshake with alert " + std::to_string(ssl.get()->in_msg[1]);
    return "dtls: " + mbedtlsErrorText(ret);
}

void dtlsServer::session::forgetSecrets() {
    mbedtls_platform_zeroize(master.data(), master.size());
    exported = false;
}

int dtlsServer::session::sendDatagram(void* context, const unsigned char* data, std::size_t size) {
    auto& s = *static_cast<session*>(context);
    // mbedtls is C: nothing may unwind through it.
    try {
        s.send(std::span<const std::uint8_t>(data, size));
    } catch (...) {
        return MBEDTLS_ERR_SSL_INTERNAL_ERROR;
    }
    return static_cast<int>(size);
}

int dtlsServer::session::receiveDatagram(void* context, unsigned char* buffer, std::size_t size) {
    auto& s = *static_cast<session*>(context);
    while (!s.received.empty()) {
        const std::vector<std::uint8_t> datagram = std::move(s.received.front());
        s.received.pop_front();
        // A datagram is read whole or not at all; one larger than mbedtls takes is no record of ours.
        if (datagram.size() > size) continue;
        std::copy(datagram.begin(), datagram.end(), buffer);
        return static_cast<int>(datagram.size());
    }
    return MBEDTLS_ERR_SSL_WANT_READ;
}

// mbedtls_ssl_set_timer_t: finalMs 0 cancels.
void dtlsServer::session::setTimer(void* context, std::uint32_t intermediateMs, std::uint32_t finalMs) {
    auto& s = *static_cast<session*>(context);
    if (finalMs == 0) {
        s.retransmit.reset();
        return;
    }
    s.retransmit = timer{s.clock(), std::chrono::milliseconds(intermediateMs), std::chrono::milliseconds(finalMs)};
}

// mbedtls_ssl_get_timer_t: -1 cancelled, 0 running, 1 past the intermediate delay, 2 expired.
int dtlsServer::session::getTimer(void* context) {
    auto& s = *static_cast<session*>(context);
    if (!s.retransmit) return -1;
    const auto elapsed = s.clock() - s.retransmit->start;
    if (elapsed >= s.retransmit->final) return 2;
    if (elapsed >= s.retransmit->intermediate) return 1;
    return 0;
}

// The fingerprint from the phone's SDP is the only trust there is: a leaf that matches is
// taken (whatever a chain check said of a self-signed certificate), any other ends the
// handshake. An error other than "verify failed" is fatal to mbedtls even when optional.
int dtlsServer::session::verifyPeer(void* context, mbedtls_x509_crt* certificate, int depth, std::uint32_t* flags) {
    auto& s = *static_cast<session*>(context);
    if (depth != 0) return 0;
    if (fingerprintOf(std::span<const std::uint8_t>(certificate->raw.p, certificate->raw.len)) != s.expected) {
        s.peerMismatch = true;
        return MBEDTLS_ERR_X509_FATAL_ERROR;
    }
    s.peerMatches = true;
    *flags = 0;
    return 0;
}

int dtlsServer::session::exportKeys(void* context, const unsigned char* master, const unsigned char*, std::size_t,
                                    std::size_t, std::size_t, const unsigned char clientRandom[32],
                                    const unsigned char serverRandom[32], mbedtls_tls_prf_types prf) {
    auto& s = *static_cast<session*>(context);
    std::copy(master, master + masterSecretLength, s.master.begin());
    std::copy(clientRandom, clientRandom + randomLength, s.randoms.begin());
    std::copy(serverRandom, serverRandom + randomLength, s.randoms.begin() + randomLength);
    s.prfType = prf;
    s.exported = true;
    return 0;
}

Result<dtlsServer> dtlsServer::create(std::shared_ptr<const dtlsIdentity> identity,
                                      const certificateFingerprint& peerFingerprint, sendFunction send,
                                      clockFunction clock) {
    if (!identity || !send || !clock) return Error("dtls server: identity, send and clock are all needed");
    auto s = std::make_unique<session>(std::move(identity), peerFingerprint, std::move(send), std::move(clock));
    if (Error e = s->setUp()) return Error::wrap("dtls server", e);
    return dtlsServer(std::move(s));
}

dtlsServer::dtlsServer(std::unique_ptr<session> s) : s(std::move(s)) {}
dtlsServer::dtlsServer(dtlsServer&&) noexcept = default;
dtlsServer& dtlsServer::operator=(dtlsServer&&) noexcept = default;
dtlsServer::~dtlsServer() = default;

void dtlsServer::receive(std::span<const std::uint8_t> datagram) {
    s->owner.check();
    if (s->state != dtlsState::handshaking && s->state != dtlsState::connected) return;
    // An empty datagram would read as the end of the transport.
    if (datagram.empty() || s->received.size() >= receivedLimit) return;
    std::optional<std::vector<std::uint8_t>> whole = s->fragments.take(datagram);
    if (!whole) return;
    s->received.push_back(std::move(*whole));
    s->advance();
}

void dtlsServer::tick() {
    s->owner.check();
    // Once connected, the last flight is sent again only when the phone repeats its own,
    // which receive() sees.
    if (s->state == dtlsState::handshaking && s->retransmit) s->advance();
}

dtlsState dtlsServer::state() const { return s->state; }
const std::string& dtlsServer::failure() const { return s->failure; }
std::optional<srtpKeys> dtlsServer::keys() const { return s->keys; }

}  // namespace lirvano::rtc
