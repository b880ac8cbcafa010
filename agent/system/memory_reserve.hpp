// Memory held back for the moment the heap runs dry.
//
// An allocation that fails must fail in code that can take it: a connection's buffer or an
// audio block, which are given up with their connection or their 10 ms. Asio's own small
// allocations cannot: a coroutine whose next operation found no memory posts its own
// unwinding from a destructor, and when that post finds no memory either, the process ends
// (std::terminate). So a reserve of heap blocks is held back. The first allocation that
// fails gives it to the heap; from then on large requests (a connection's buffers) are
// refused until the reserve can be taken back whole, which leaves the heap room for the
// small ones that unwind what failed.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace lirvano {

class memoryReserve {
public:
    using rawAllocate = void* (*)(std::size_t);
    using rawFree = void (*)(void*);

    // Blocks small enough to come from the heap itself, so that what they leave behind
    // serves small requests (one large block would be mapped apart and its return not help
    // the heap to grow).
    static constexpr std::size_t blockCount = 32;
    static constexpr std::size_t blockBytes = 8 * 1024;
    static constexpr std::size_t largeRequestBytes = 1024;

    // Constant-initialised: the program's reserve serves allocations made before main.
    constexpr memoryReserve(rawAllocate allocate, rawFree free) : allocate_(allocate), free_(free) {}
    ~memoryReserve();
    memoryReserve(const memoryReserve&) = delete;
    memoryReserve& operator=(const memoryReserve&) = delete;

    // Takes the reserve and watches over allocations from now on; false when the reserve
    // could not be had (nothing is held back then, as before).
    bool hold() noexcept;
    // What the raw allocator gives, or nullptr: it failed, or the request is large while the
    // reserve is given away and cannot be taken back.
    void* allocate(std::size_t bytes) noexcept;
    // Whether the reserve is held now (false before hold() and while it is given away).
    bool isHeld() const noexcept { return held_.load(std::memory_order_acquire); }

private:
    bool giveAway() noexcept;
    bool takeBack() noexcept;

    const rawAllocate allocate_;
    const rawFree free_;
    std::atomic<bool> watching_{false};
    std::atomic<bool> held_{false};
    // Owns blocks_. A spin lock, as a mutex cannot be constant-initialised everywhere (MinGW);
    // it is taken only while memory runs out or comes back.
    std::atomic_flag blocksLock_;
    std::array<void*, blockCount> blocks_{};
};

}  // namespace lirvano
