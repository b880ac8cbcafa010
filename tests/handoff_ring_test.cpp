// The hand-off ring between two real threads: every entry a producer publishes reaches the
// consumer once, whole and in order, whether the producer drops what finds the ring full
// (as the hub does with packets) or waits for room.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include "hub/handoff_ring.hpp"
#include "sequence_verifier.hpp"

namespace lirvano {
namespace {

using namespace std::chrono_literals;
constexpr auto patience = 20s;  // a guard against hangs, not a speed goal

// The number, and copies of it across the entry: a consumer that read an entry before the
// producer had filled it, or while it refilled it, sees them disagree.
struct numbered {
    std::uint64_t n = 0;
    std::array<std::uint64_t, 7> copies{};
};

struct pairOutcome {
    sequenceVerifier verifier;
    bool producerGaveUp = false;
    bool consumerGaveUp = false;
    std::uint64_t torn = 0;
};

// The producer sends 0 .. count-1; a full ring drops the number or makes the producer wait.
// The consumer stalls now and then, so that the ring fills up.
template <std::size_t Size>
void runPair(pairOutcome& out, std::uint64_t count, bool dropWhenFull, std::uint64_t stallEvery) {
    handoffRing<numbered, Size> ring;
    std::atomic<bool> producerDone{false};
    const auto deadline = std::chrono::steady_clock::now() + patience;

    std::thread consumer([&] {
        std::uint64_t taken = 0;
        for (;;) {
            const bool finished = producerDone.load(std::memory_order_acquire);
            numbered* e = ring.oldest();
            if (e == nullptr) {
                if (finished) return;
                if (std::chrono::steady_clock::now() > deadline) {
                    out.consumerGaveUp = true;
                    return;
                }
                std::this_thread::yield();
                continue;
            }
            for (const std::uint64_t copy : e->copies) out.torn += copy != e->n;
            out.verifier.arrived(e->n);
            ring.release();
            if (++taken % stallEvery == 0) std::this_thread::sleep_for(50us);
        }
    });
    std::thread producer([&] {
        for (std::uint64_t n = 0; n < count; ++n) {
            numbered* e = ring.toFill();
            while (e == nullptr && !dropWhenFull) {
                if (std::chrono::steady_clock::now() > deadline) {
                    out.producerGaveUp = true;
                    producerDone.store(true, std::memory_order_release);
                    return;
                }
                std::this_thread::yield();
                e = ring.toFill();
            }
            if (e == nullptr) {
                out.verifier.dropped(n);
                continue;
            }
            e->n = n;
            e->copies.fill(n);
            ring.publish();
        }
        producerDone.store(true, std::memory_order_release);
    });
    producer.join();
    consumer.join();
}

TEST(HandoffRing, EveryNumberArrivesOnceInOrderOrIsCountedAsDropped) {
    const struct {
        const char* name;
        bool dropWhenFull;
        std::uint64_t stallEvery;
    } table[] = {
        {"dropping, consumer stalls often", true, 3},
        {"dropping, consumer stalls rarely", true, 500},
        {"waiting for room, consumer stalls often", false, 3},
        {"waiting for room, consumer stalls rarely", false, 500},
    };
    constexpr std::uint64_t count = 20000;
    for (const auto& row : table) {
        for (const bool small : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (small ? ", 2 entries" : ", 128 entries"));
            pairOutcome out{sequenceVerifier(count)};
            if (small) {
                runPair<2>(out, count, row.dropWhenFull, row.stallEvery);
            } else {
                runPair<128>(out, count, row.dropWhenFull, row.stallEvery);
            }
            ASSERT_FALSE(out.producerGaveUp);
            ASSERT_FALSE(out.consumerGaveUp);
            EXPECT_EQ(out.verifier.check(), std::vector<std::string>{});
            EXPECT_EQ(out.torn, 0u);
            EXPECT_EQ(out.verifier.arrivals() + out.verifier.drops(), count);
            EXPECT_GT(out.verifier.arrivals(), 0u);
            if (!row.dropWhenFull) {
                EXPECT_EQ(out.verifier.drops(), 0u);
            }
        }
    }
}

TEST(HandoffRing, AFullRingRefusesUntilTheOldestIsReleasedAndWrapsAround) {
    handoffRing<int, 4> ring;
    for (int round = 0; round < 3; ++round) {  // the indices wrap past the entries twice
        for (int i = 0; i < 4; ++i) {
            int* e = ring.toFill();
            ASSERT_NE(e, nullptr) << round << " " << i;
            *e = 10 * round + i;
            EXPECT_EQ(ring.toFill(), e) << "the entry stays the producer's until published";
            ring.publish();
        }
        EXPECT_EQ(ring.toFill(), nullptr);
        for (int i = 0; i < 4; ++i) {
            int* e = ring.oldest();
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(*e, 10 * round + i);
            ring.release();
            EXPECT_NE(ring.toFill(), nullptr) << "a released entry is free again";
        }
        EXPECT_EQ(ring.oldest(), nullptr);
    }
}

}  // namespace
}  // namespace lirvano
