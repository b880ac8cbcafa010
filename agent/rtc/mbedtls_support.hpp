// What every use of mbedtls in the agent needs: an owner for each of its contexts (init on
// construction, free on destruction, never copied or moved, since mbedtls keeps pointers
// between them), a random generator seeded from the operating system's source, and the
// library's text for an error code.
#pragma once

#include <string>
#include <string_view>

#include <mbedtls/ctr_drbg.h>

#include "text/error.hpp"

namespace lirvano::rtc {

template <class T, void (*initialise)(T*), void (*release)(T*)>
class mbedtlsOwned {
public:
    mbedtlsOwned() { initialise(&value); }
    ~mbedtlsOwned() { release(&value); }
    mbedtlsOwned(const mbedtlsOwned&) = delete;
    mbedtlsOwned& operator=(const mbedtlsOwned&) = delete;

    T* get() { return &value; }
    const T* get() const { return &value; }

private:
    T value;
};

using drbgOwner = mbedtlsOwned<mbedtls_ctr_drbg_context, mbedtls_ctr_drbg_init, mbedtls_ctr_drbg_free>;

// Seeds the generator from secureRandomBytes, which works the same on Linux and Windows;
// `purpose` is mixed in so that two generators never start alike even from one seed.
Error seedDrbg(mbedtls_ctr_drbg_context* drbg, std::string_view purpose);

// "mbedtls text (-0x7780)".
std::string mbedtlsErrorText(int code);

}  // namespace lirvano::rtc
