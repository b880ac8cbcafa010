/*
 * Seeds a CTR_DRBG context from secureRandomBytes through a callback and turns mbedtls codes into
 * text, which seedDrbg also uses for its own failures.
 */
#include "rtc/mbedtls_support.hpp"

#include <array>
#include <cstdio>

#include <mbedtls/error.h>

#include "system/random.hpp"

namespace lirvano::rtc {

namespace {

int osEntropy(void*, unsigned char* output, std::size_t size) {
    // mbedtls takes zero as success, so a true result here becomes the code that aborts the
    // seeding.
    return secureRandomBytes(output, size) ? MBEDTLS_ERR_CTR_DRBG_ENTROPY_SOURCE_FAILED : 0;
}

}  // namespace

Error seedDrbg(mbedtls_ctr_drbg_context* drbg, std::string_view purpose) {
    const int ret = mbedtls_ctr_drbg_seed(drbg, osEntropy, nullptr,
                                          reinterpret_cast<const unsigned char*>(purpose.data()),
                                          purpose.size());
    if (ret != 0) return Error("seeding the random generator: " + mbedtlsErrorText(ret), ret);
    return {};
}

std::string mbedtlsErrorText(int code) {
    std::array<char, 160> text{};
    mbedtls_strerror(code, text.data(), text.size());
    std::array<char, 24> number{};
    // The library's codes are negative, so the sign is printed apart: -30592 gives (-0x7780).
    std::snprintf(number.data(), number.size(), " (-0x%04x)", static_cast<unsigned>(-code));
    return std::string(text.data()) + number.data();
}

}  // namespace lirvano::rtc
