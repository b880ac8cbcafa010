// Checks that state one thread owns is only touched by that thread. A comment that says
// "the network thread's" is a promise; the check keeps it in debug and sanitizer builds
// (NDEBUG undefined, or LIRVANO_OWNER_CHECKS=1) and does no work in release builds.
//
// The owner is the first thread that touches the state. Once that thread has ended, the
// next thread to touch the state takes it over: objects of the network thread are destroyed
// with its io_context on whichever thread destroys that, after the network thread has been
// joined. Two live threads never share it.
//
// The check itself only uses relaxed atomics, so it adds no ordering between threads that
// ThreadSanitizer could mistake for the synchronisation the checked code lacks.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>

#ifndef LIRVANO_OWNER_CHECKS
#ifdef NDEBUG
#define LIRVANO_OWNER_CHECKS 0
#else
#define LIRVANO_OWNER_CHECKS 1
#endif
#endif

namespace lirvano {

namespace ownerDetail {

// One per thread that ever checked an owner; kept for the process's life (owners may name a
// thread long after it ended) and reachable from `every`, so leak checkers see it held.
struct threadLife {
    std::atomic<bool> ended{false};
    threadLife* next = nullptr;
};

inline std::atomic<threadLife*> every{nullptr};

struct threadMark {
    threadMark() : life(new threadLife) {
        life->next = every.load(std::memory_order_relaxed);
        while (!every.compare_exchange_weak(life->next, life, std::memory_order_relaxed)) {
        }
    }
    ~threadMark() { life->ended.store(true, std::memory_order_relaxed); }
    threadLife* const life;
};

inline threadLife* currentThread() {
    thread_local threadMark mark;
    return mark.life;
}

}  // namespace ownerDetail

class threadOwner {
public:
    // Whether the calling thread owns the state; it becomes the owner when there is none yet
    // or the owner has ended. A thread that ended was joined before anyone could see it
    // ended, which orders its last touch before the next owner's first.
    bool claim() noexcept {
        ownerDetail::threadLife* const self = ownerDetail::currentThread();
        ownerDetail::threadLife* seen = owner.load(std::memory_order_relaxed);
        while (seen != self) {
            if (seen != nullptr && !seen->ended.load(std::memory_order_relaxed)) return false;
            if (owner.compare_exchange_weak(seen, self, std::memory_order_relaxed)) return true;
        }
        return true;
    }

    // At the entry points of the owned state.
    void check() noexcept {
#if LIRVANO_OWNER_CHECKS
        if (!claim()) {
            std::fputs("lirvano: state touched from a thread other than its owner\n", stderr);
            std::abort();
        }
#endif
    }

private:
    std::atomic<ownerDetail::threadLife*> owner{nullptr};
};

}  // namespace lirvano
