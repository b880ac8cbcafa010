// The operating system's cryptographically secure random source.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/error.hpp"

namespace lirvano {

// Fills the buffer from the OS source (getrandom on Linux, BCryptGenRandom on Windows).
Error secureRandomBytes(void* buffer, std::size_t size);

// A uniformly distributed integer in [0, bound), drawn by rejection (no modulo bias).
Result<std::uint32_t> secureRandomBelow(std::uint32_t bound);

}  // namespace lirvano
