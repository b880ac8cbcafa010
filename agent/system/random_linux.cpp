/*
 * Fills the buffer from getrandom, repeating the call until no byte is missing or it fails.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "system/random.hpp"

namespace lirvano {

Error secureRandomBytes(void* buffer, std::size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        ssize_t n = ::getrandom(out, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error(std::string("getrandom: ") + std::strerror(errno), errno);
        }
        // A call may give fewer bytes than asked; the next one continues behind them.
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace lirvano
