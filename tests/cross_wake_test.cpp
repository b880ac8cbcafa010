// The wake of the network thread on its own: raises merge, none is lost (a producer that
// waits for room in a small ring would wait forever), and a wake whose owner is gone runs
// nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "hub/cross_wake.hpp"
#include "hub/handoff_ring.hpp"
#include "sequence_verifier.hpp"

namespace lirvano {
namespace {

using namespace std::chrono_literals;
constexpr auto patience = 20s;  // a guard against hangs, not a speed goal

TEST(CrossWake, RaisesBeforeTheWakeRunsMergeAndARaiseDuringItRunsItAgain) {
    boost::asio::io_context io;
    int runs = 0;
    std::optional<crossWake> wake;
    wake.emplace(io.get_executor(), [&] {
        if (++runs == 1) wake->raise();  // something handed over while the wake is served
    });
    wake->raise();
    wake->raise();
    wake->raise();
    EXPECT_EQ(io.poll(), 2u);
    EXPECT_EQ(runs, 2);
    io.restart();
    EXPECT_EQ(io.poll(), 0u);
    wake->raise();
    io.restart();
    EXPECT_EQ(io.poll(), 1u);
    EXPECT_EQ(runs, 3);
}

TEST(CrossWake, AWakeStillQueuedWhenItsOwnerGoesRunsNothing) {
    boost::asio::io_context io;
    bool ran = false;
    {
        crossWake wake(io.get_executor(), [&] { ran = true; });
        wake.raise();
    }
    EXPECT_EQ(io.poll(), 1u);
    EXPECT_FALSE(ran);
}

// A producer thread hands numbers over through a ring of `Size` entries and raises the wake
// after every `raiseEvery` of them, and whenever it finds the ring full; the consumer is an
// io_context on a thread of its own whose wake takes everything waiting. The producer waits
// for room, so a lost wake leaves it waiting until the deadline.
template <std::size_t Size>
struct wakePair {
    handoffRing<std::uint64_t, Size> ring;
    boost::asio::io_context io;
    sequenceVerifier verifier;
    std::atomic<std::uint64_t> taken{0};
    std::uint64_t wakes = 0;   // the consumer's
    std::uint64_t raises = 0;  // the producer's
    bool producerGaveUp = false;

    explicit wakePair(std::uint64_t count) : verifier(count) {}

    void run(std::uint64_t count, std::uint64_t raiseEvery) {
        crossWake wake(io.get_executor(), [this] {
            ++wakes;
            while (std::uint64_t* n = ring.oldest()) {
                verifier.arrived(*n);
                ring.release();
                taken.fetch_add(1, std::memory_order_relaxed);
            }
        });
        auto work = boost::asio::make_work_guard(io);
        std::thread network([this] { io.run(); });
        const auto deadline = std::chrono::steady_clock::now() + patience;
        auto raise = [&] {
            wake.raise();
            ++raises;
        };
        for (std::uint64_t n = 0; n < count && !producerGaveUp; ++n) {
            std::uint64_t* e = ring.toFill();
            while (e == nullptr) {
                raise();
                if (std::chrono::steady_clock::now() > deadline) {
                    producerGaveUp = true;
                    break;
                }
                std::this_thread::yield();
                e = ring.toFill();
            }
            if (e == nullptr) break;
            *e = n;
            ring.publish();
            if ((n + 1) % raiseEvery == 0) raise();
        }
        raise();
        while (taken.load(std::memory_order_relaxed) < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        work.reset();
        io.stop();
        network.join();
    }
};

TEST(CrossWake, EveryNumberHandedOverIsTakenOnceInOrderAndNoWakeIsLost) {
    const struct {
        std::uint64_t raiseEvery;
    } table[] = {{1}, {3}, {1000000}};
    constexpr std::uint64_t count = 20000;
    for (const auto& row : table) {
        SCOPED_TRACE("a raise after every " + std::to_string(row.raiseEvery));
        wakePair<4> pair(count);
        pair.run(count, row.raiseEvery);
        ASSERT_FALSE(pair.producerGaveUp) << "a wake was lost";
        EXPECT_EQ(pair.taken.load(), count);
        EXPECT_EQ(pair.verifier.check(), std::vector<std::string>{});
        EXPECT_EQ(pair.verifier.drops(), 0u);
        EXPECT_GE(pair.wakes, 1u);
        EXPECT_LE(pair.wakes, pair.raises) << "a wake runs only for a raise";
    }
}

}  // namespace
}  // namespace lirvano
