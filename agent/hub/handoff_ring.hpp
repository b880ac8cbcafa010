// A fixed ring of reusable entries from one producing thread to one consuming thread,
// without a lock and without an allocation per entry: each side owns the entries between
// its own index and the other's, and moves its index on only when it is done with them.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace lirvano {

template <class Entry, std::size_t Size>
class handoffRing {
    static_assert(Size >= 2 && (Size & (Size - 1)) == 0, "the indices wrap by masking");

public:
    // The producer's: the entry to fill next, or nullptr while the ring is full. It stays
    // the producer's until publish().
    Entry* toFill() {
        const std::size_t at = head.load(std::memory_order_relaxed);
        if (at - tail.load(std::memory_order_acquire) == Size) return nullptr;
        return &entries[at & (Size - 1)];
    }
    void publish() { head.store(head.load(std::memory_order_relaxed) + 1, std::memory_order_seq_cst); }

    // The consumer's: the oldest published entry, or nullptr when none waits. It stays the
    // consumer's until release().
    Entry* oldest() {
        const std::size_t at = tail.load(std::memory_order_relaxed);
        if (at == head.load(std::memory_order_seq_cst)) return nullptr;
        return &entries[at & (Size - 1)];
    }
    void release() { tail.store(tail.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

private:
    std::array<Entry, Size> entries;
    alignas(64) std::atomic<std::size_t> head{0};  // entries published; written by the producer
    alignas(64) std::atomic<std::size_t> tail{0};  // entries released; written by the consumer
};

}  // namespace lirvano
