/*
 * Fills the buffer with one BCryptGenRandom call and turns a non-zero status into an Error.
 */
#include <windows.h>
#include <bcrypt.h>

#include "system/random.hpp"

namespace lirvano {

Error secureRandomBytes(void* buffer, std::size_t size) {
    NTSTATUS status = BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer), static_cast<ULONG>(size),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status != 0) {
        // Failure statuses are negative as NTSTATUS; the cast makes 0xC000000D read 3221225485.
        return Error("BCryptGenRandom: status " + std::to_string(static_cast<unsigned long>(status)),
                     static_cast<std::int64_t>(static_cast<unsigned long>(status)));
    }
    return {};
}

}  // namespace lirvano
