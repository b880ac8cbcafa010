// The numbers both ends of the wire must agree on. They are written once, in the page's
// web/wire.js, which the build turns into wire_constants.hpp (cmake/wire_constants.cmake).
#pragma once

#include "wire_constants.hpp"

namespace lirvano {

// The longest common play-out delay the hub asks of the phones, and the most a phone's
// "sync" need counts for.
inline constexpr int maxSyncDelayMs = wire::MAX_SYNC_DELAY_MS;

// The version of the protocol that "hello" announces.
inline constexpr int protocolVersion = wire::PROTOCOL_VERSION;

}  // namespace lirvano
