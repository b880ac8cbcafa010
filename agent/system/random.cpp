#include "system/random.hpp"

namespace lirvano {

Result<std::uint32_t> secureRandomBelow(std::uint32_t bound) {
    // Draws in the largest multiple of bound that fits in 32 bits are accepted, so every
    // residue is equally likely; the chance of a rejection is below bound / 2^32.
    const std::uint64_t range = std::uint64_t{1} << 32;
    const std::uint64_t limit = range - range % bound;
    for (;;) {
        std::uint32_t draw = 0;
        if (Error e = secureRandomBytes(&draw, sizeof draw)) return e;
        if (draw < limit) return draw % bound;
    }
}

}  // namespace lirvano
