#include "rtc/dtls_identity.hpp"

#include <chrono>
#include <cstdio>

#include <mbedtls/bignum.h>
#include <mbedtls/ecp.h>
#include <mbedtls/pk.h>
#include <mbedtls/sha256.h>
#include <mbedtls/x509_crt.h>

#include "rtc/mbedtls_support.hpp"
#include "system/random.hpp"

namespace lirvano::rtc {

namespace {

using writerOwner = mbedtlsOwned<mbedtls_x509write_cert, mbedtls_x509write_crt_init, mbedtls_x509write_crt_free>;
using mpiOwner = mbedtlsOwned<mbedtls_mpi, mbedtls_mpi_init, mbedtls_mpi_free>;

// X.509's "YYYYMMDDhhmmss" in UTC, from the standard library's calendar (no gmtime_r or
// gmtime_s, so the same code builds for Windows).
std::string x509Time(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto day = floor<days>(when);
    const year_month_day date(day);
    const hh_mm_ss time(floor<seconds>(when - day));
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%04d%02u%02u%02d%02d%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text.data();
}

Error failed(const char* step, int ret) { return Error(std::string(step) + ": " + mbedtlsErrorText(ret), ret); }

// A positive serial of 16 random bytes (RFC 5280 allows up to 20), so that certificates of
// successive runs are never confused by a browser's cache.
Error randomSerial(mbedtls_mpi* serial) {
    std::array<unsigned char, 16> bytes{};
    if (Error e = secureRandomBytes(bytes.data(), bytes.size())) return Error::wrap("serial", e);
    bytes[0] = static_cast<unsigned char>((bytes[0] & 0x7f) | 0x01);
    if (int ret = mbedtls_mpi_read_binary(serial, bytes.data(), bytes.size())) return failed("serial", ret);
    return {};
}

}  // namespace

certificateFingerprint fingerprintOf(std::span<const std::uint8_t> der) {
    certificateFingerprint digest{};
    mbedtls_sha256_ret(der.data(), der.size(), digest.data(), 0);
    return digest;
}

std::string fingerprintText(const certificateFingerprint& fingerprint) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(fingerprint.size() * 3);
    for (const std::uint8_t byte : fingerprint) {
        if (!text.empty()) text += ':';
        text += hex[byte >> 4];
        text += hex[byte & 15];
    }
    return text;
}

void dtlsIdentity::keyDeleter::operator()(mbedtls_pk_context* key) const {
    mbedtls_pk_free(key);
    delete key;
}

void dtlsIdentity::certificateDeleter::operator()(mbedtls_x509_crt* certificate) const {
    mbedtls_x509_crt_free(certificate);
    delete certificate;
}

dtlsIdentity::dtlsIdentity() : key_(new mbedtls_pk_context{}), certificate_(new mbedtls_x509_crt{}) {
    mbedtls_pk_init(key_.get());
    mbedtls_x509_crt_init(certificate_.get());
}

dtlsIdentity::~dtlsIdentity() = default;

Result<std::shared_ptr<const dtlsIdentity>> dtlsIdentity::create() {
    std::shared_ptr<dtlsIdentity> identity(new dtlsIdentity);
    drbgOwner drbg;
    if (Error e = seedDrbg(drbg.get(), "lirvano dtls identity")) return Error::wrap("dtls identity", e);

    mbedtls_pk_context* key = identity->key_.get();
    if (int ret = mbedtls_pk_setup(key, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY))) return failed("dtls key", ret);
    if (int ret = mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, mbedtls_pk_ec(*key), mbedtls_ctr_drbg_random, drbg.get()))
        return failed("dtls key", ret);

    writerOwner writer;
    mpiOwner serial;
    if (Error e = randomSerial(serial.get())) return Error::wrap("dtls certificate", e);
    // From a day back, so that a phone whose clock runs behind still takes it as current.
    const auto notBefore = std::chrono::system_clock::now() - std::chrono::hours(24);
    const auto notAfter = notBefore + std::chrono::days(30);
    mbedtls_x509write_crt_set_version(writer.get(), MBEDTLS_X509_CRT_VERSION_3);
    mbedtls_x509write_crt_set_md_alg(writer.get(), MBEDTLS_MD_SHA256);
    mbedtls_x509write_crt_set_subject_key(writer.get(), key);
    mbedtls_x509write_crt_set_issuer_key(writer.get(), key);
    if (int ret = mbedtls_x509write_crt_set_serial(writer.get(), serial.get())) return failed("dtls certificate", ret);
    if (int ret = mbedtls_x509write_crt_set_subject_name(writer.get(), "CN=lirvano")) return failed("dtls certificate", ret);
    if (int ret = mbedtls_x509write_crt_set_issuer_name(writer.get(), "CN=lirvano")) return failed("dtls certificate", ret);
    if (int ret = mbedtls_x509write_crt_set_validity(writer.get(), x509Time(notBefore).c_str(), x509Time(notAfter).c_str()))
        return failed("dtls certificate", ret);

    // The writer fills the buffer from its end.
    std::array<unsigned char, 1024> buffer{};
    const int length = mbedtls_x509write_crt_der(writer.get(), buffer.data(), buffer.size(), mbedtls_ctr_drbg_random, drbg.get());
    if (length < 0) return failed("dtls certificate", length);
    identity->der_.assign(buffer.end() - length, buffer.end());
    if (int ret = mbedtls_x509_crt_parse_der(identity->certificate_.get(), identity->der_.data(), identity->der_.size()))
        return failed("dtls certificate", ret);

    identity->fingerprint_ = fingerprintOf(identity->der_);
    identity->fingerprintText_ = rtc::fingerprintText(identity->fingerprint_);
    return std::shared_ptr<const dtlsIdentity>(std::move(identity));
}

}  // namespace lirvano::rtc
