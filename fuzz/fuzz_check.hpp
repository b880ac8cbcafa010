// What a fuzz target does when a promise is broken: say which one and abort, so that
// libFuzzer keeps the input and the replay program fails.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_REQUIRE(condition)                                                        \
    do {                                                                               \
        if (!(condition)) {                                                            \
            std::fprintf(stderr, "%s:%d: broken promise: %s\n", __FILE__, __LINE__,    \
                         #condition);                                                  \
            std::abort();                                                              \
        }                                                                              \
    } while (false)
