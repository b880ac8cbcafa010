/*
 * Lifts the process's soft descriptor limit to its hard limit; if that fails, the old one stays.
 */
#include <sys/resource.h>

#include "net/connection_limits.hpp"

namespace lirvano {

void raiseFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace lirvano
