#include "system/memory_reserve.hpp"

#include <thread>

namespace lirvano {
namespace {

class spinGuard {
public:
    explicit spinGuard(std::atomic_flag& lock) : lock_(lock) {
        while (lock_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    ~spinGuard() { lock_.clear(std::memory_order_release); }
    spinGuard(const spinGuard&) = delete;
    spinGuard& operator=(const spinGuard&) = delete;

private:
    std::atomic_flag& lock_;
};

}  // namespace

memoryReserve::~memoryReserve() {
    watching_.store(false, std::memory_order_release);
    giveAway();
}

bool memoryReserve::hold() noexcept {
    if (!takeBack()) return false;
    watching_.store(true, std::memory_order_release);
    return true;
}

void* memoryReserve::allocate(std::size_t bytes) noexcept {
    const bool large = bytes >= largeRequestBytes;
    if (large && watching_.load(std::memory_order_acquire) && !isHeld() && !takeBack()) return nullptr;
    if (void* memory = allocate_(bytes)) return memory;
    if (!watching_.load(std::memory_order_acquire) || !giveAway()) return nullptr;
    // A small request is what the reserve is there for; a large one fails as it would have.
    return large ? nullptr : allocate_(bytes);
}

bool memoryReserve::giveAway() noexcept {
    const spinGuard lock(blocksLock_);
    if (!held_.load(std::memory_order_relaxed)) return false;
    for (void*& block : blocks_) {
        free_(block);
        block = nullptr;
    }
    held_.store(false, std::memory_order_release);
    return true;
}

// The reserve comes back whole or not at all: half of it would not be the room it promises.
bool memoryReserve::takeBack() noexcept {
    const spinGuard lock(blocksLock_);
    if (held_.load(std::memory_order_relaxed)) return true;
    std::size_t taken = 0;
    for (; taken < blockCount; ++taken) {
        blocks_[taken] = allocate_(blockBytes);
        if (!blocks_[taken]) break;
    }
    if (taken < blockCount) {
        for (std::size_t i = 0; i < taken; ++i) {
            free_(blocks_[i]);
            blocks_[i] = nullptr;
        }
        return false;
    }
    held_.store(true, std::memory_order_release);
    return true;
}

}  // namespace lirvano
