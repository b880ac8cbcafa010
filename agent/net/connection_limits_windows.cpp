#include "net/connection_limits.hpp"

namespace lirvano {

// Windows sockets are not counted against a per-process descriptor limit.
void raiseFileLimit() {}

}  // namespace lirvano
