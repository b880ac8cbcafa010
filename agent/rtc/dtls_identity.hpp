// The agent's DTLS identity for WebRTC: an ECDSA P-256 key and a self-signed certificate,
// made once per run. Browsers trust it by the sha-256 fingerprint the agent puts in its
// SDP answer, never by a chain, so the certificate only has to be well-formed and current.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "text/error.hpp"

struct mbedtls_pk_context;
struct mbedtls_x509_crt;

namespace lirvano::rtc {

using certificateFingerprint = std::array<std::uint8_t, 32>;  // sha-256 over the DER

certificateFingerprint fingerprintOf(std::span<const std::uint8_t> der);

// "AB:CD:...", upper-case hex, as SDP's a=fingerprint writes it.
std::string fingerprintText(const certificateFingerprint& fingerprint);

class dtlsIdentity {
public:
    static Result<std::shared_ptr<const dtlsIdentity>> create();
    ~dtlsIdentity();
    dtlsIdentity(const dtlsIdentity&) = delete;
    dtlsIdentity& operator=(const dtlsIdentity&) = delete;

    const certificateFingerprint& fingerprint() const { return fingerprint_; }
    const std::string& fingerprintText() const { return fingerprintText_; }
    std::span<const std::uint8_t> certificateDer() const { return der_; }

    // For mbedtls_ssl_conf_own_cert, which wants them writable; the handshake only reads
    // them, so one identity serves every phone's DTLS server.
    mbedtls_x509_crt* certificate() const { return certificate_.get(); }
    mbedtls_pk_context* key() const { return key_.get(); }

private:
    dtlsIdentity();

    struct keyDeleter {
        void operator()(mbedtls_pk_context* key) const;
    };
    struct certificateDeleter {
        void operator()(mbedtls_x509_crt* certificate) const;
    };
    std::unique_ptr<mbedtls_pk_context, keyDeleter> key_;
    std::unique_ptr<mbedtls_x509_crt, certificateDeleter> certificate_;
    std::vector<std::uint8_t> der_;
    certificateFingerprint fingerprint_{};
    std::string fingerprintText_;
};

}  // namespace lirvano::rtc
