// The browser's side of a WebRTC DTLS handshake, played in process by an mbedtls client:
// its own self-signed identity (or none), use_srtp, datagrams in and out through queues
// the test moves by hand, and its own clock the test sets, so that loss and waiting are
// the test's choice.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include "rtc/dtls_identity.hpp"
#include "rtc/mbedtls_support.hpp"

namespace lirvano::rtc::testing {

using datagram = std::vector<std::uint8_t>;

class testBrowser {
public:
    // `own` null: the browser answers the certificate request with none. `profiles`
    // empty: no use_srtp at all.
    testBrowser(std::shared_ptr<const dtlsIdentity> own, std::vector<mbedtls_ssl_srtp_profile> profiles)
        : own(std::move(own)), profiles(std::move(profiles)) {
        this->profiles.push_back(MBEDTLS_TLS_SRTP_UNSET);
        mbedtls_ssl_config_init(&conf);
        mbedtls_ssl_init(&ssl);
        ok = !seedDrbg(drbg.get(), "test browser") && setUp();
    }
    testBrowser(const testBrowser&) = delete;
    testBrowser& operator=(const testBrowser&) = delete;
    ~testBrowser() {
        mbedtls_ssl_free(&ssl);
        mbedtls_ssl_config_free(&conf);
    }

    bool ready() const { return ok; }

    // Runs the handshake as far as the datagrams so far allow; once done, reads and drops.
    // mbedtls's code: 0 connected, WANT_READ waiting, anything else failed.
    int step() {
        if (result != 0 && result != MBEDTLS_ERR_SSL_WANT_READ) return result;
        result = mbedtls_ssl_handshake(&ssl);
        return result;
    }
    bool connected() const { return result == 0; }

    void deliver(datagram d) { incoming.push_back(std::move(d)); }
    std::deque<datagram> outgoing;
    std::chrono::steady_clock::time_point now{};

    int write(const std::vector<std::uint8_t>& data) { return mbedtls_ssl_write(&ssl, data.data(), data.size()); }
    int closeNotify() { return mbedtls_ssl_close_notify(&ssl); }

    mbedtls_ssl_srtp_profile negotiatedProfile() const {
        mbedtls_dtls_srtp_info info{};
        mbedtls_ssl_get_dtls_srtp_negotiation_result(&ssl, &info);
        return info.chosen_dtls_srtp_profile;
    }

    // The 60 bytes of RFC 5764 4.2 from this side's view of the handshake.
    std::optional<std::array<std::uint8_t, 60>> keyingMaterial() const {
        if (!exported) return std::nullopt;
        std::array<std::uint8_t, 60> material{};
        if (mbedtls_ssl_tls_prf(prf, master.data(), master.size(), "EXTRACTOR-dtls_srtp", randoms.data(),
                                randoms.size(), material.data(), material.size()) != 0)
            return std::nullopt;
        return material;
    }

    std::optional<certificateFingerprint> serverFingerprint() const {
        const mbedtls_x509_crt* peer = mbedtls_ssl_get_peer_cert(&ssl);
        if (peer == nullptr) return std::nullopt;
        return fingerprintOf(std::span<const std::uint8_t>(peer->raw.p, peer->raw.len));
    }

private:
    bool setUp() {
        if (mbedtls_ssl_config_defaults(&conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_DATAGRAM,
                                        MBEDTLS_SSL_PRESET_DEFAULT) != 0)
            return false;
        mbedtls_ssl_conf_rng(&conf, mbedtls_ctr_drbg_random, drbg.get());
        // The agent's certificate is self-signed as well; the test compares its fingerprint.
        mbedtls_ssl_conf_authmode(&conf, MBEDTLS_SSL_VERIFY_OPTIONAL);
        if (own && mbedtls_ssl_conf_own_cert(&conf, own->certificate(), own->key()) != 0) return false;
        if (profiles.size() > 1 && mbedtls_ssl_conf_dtls_srtp_protection_profiles(&conf, profiles.data()) != 0)
            return false;
        mbedtls_ssl_conf_handshake_timeout(&conf, 1000, 8000);
        mbedtls_ssl_conf_export_keys_ext_cb(&conf, exportKeys, this);
        if (mbedtls_ssl_setup(&ssl, &conf) != 0) return false;
        mbedtls_ssl_set_bio(&ssl, this, sendDatagram, receiveDatagram, nullptr);
        mbedtls_ssl_set_timer_cb(&ssl, this, setTimer, getTimer);
        return true;
    }

    static int sendDatagram(void* context, const unsigned char* data, std::size_t size) {
        static_cast<testBrowser*>(context)->outgoing.emplace_back(data, data + size);
        return static_cast<int>(size);
    }
    static int receiveDatagram(void* context, unsigned char* buffer, std::size_t size) {
        auto& b = *static_cast<testBrowser*>(context);
        if (b.incoming.empty()) return MBEDTLS_ERR_SSL_WANT_READ;
        const datagram d = std::move(b.incoming.front());
        b.incoming.pop_front();
        const std::size_t n = std::min(size, d.size());
        std::copy_n(d.begin(), n, buffer);
        return static_cast<int>(n);
    }
    static void setTimer(void* context, std::uint32_t intermediateMs, std::uint32_t finalMs) {
        auto& b = *static_cast<testBrowser*>(context);
        b.timerStart = b.now;
        b.intermediate = std::chrono::milliseconds(intermediateMs);
        b.final = std::chrono::milliseconds(finalMs);
    }
    static int getTimer(void* context) {
        auto& b = *static_cast<testBrowser*>(context);
        if (b.final.count() == 0) return -1;
        const auto elapsed = b.now - b.timerStart;
        return elapsed >= b.final ? 2 : elapsed >= b.intermediate ? 1 : 0;
    }
    static int exportKeys(void* context, const unsigned char* ms, const unsigned char*, std::size_t, std::size_t,
                          std::size_t, const unsigned char clientRandom[32], const unsigned char serverRandom[32],
                          mbedtls_tls_prf_types type) {
        auto& b = *static_cast<testBrowser*>(context);
        std::copy_n(ms, b.master.size(), b.master.begin());
        std::copy_n(clientRandom, 32, b.randoms.begin());
        std::copy_n(serverRandom, 32, b.randoms.begin() + 32);
        b.prf = type;
        b.exported = true;
        return 0;
    }

    std::shared_ptr<const dtlsIdentity> own;
    std::vector<mbedtls_ssl_srtp_profile> profiles;
    std::deque<datagram> incoming;
    std::chrono::steady_clock::time_point timerStart{};
    std::chrono::milliseconds intermediate{0}, final{0};
    bool exported = false;
    mbedtls_tls_prf_types prf = MBEDTLS_SSL_TLS_PRF_NONE;
    std::array<unsigned char, 48> master{};
    std::array<unsigned char, 64> randoms{};
    int result = MBEDTLS_ERR_SSL_WANT_READ;
    bool ok = false;
    // Freed in reverse in the destructor: the context, then the configuration; the
    // generator is declared first so that it goes last.
    drbgOwner drbg;
    mbedtls_ssl_config conf;
    mbedtls_ssl_context ssl;
};

}  // namespace lirvano::rtc::testing
