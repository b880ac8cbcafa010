#include "system/memory_reserve.hpp"

#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

namespace lirvano {
namespace {

// A heap of a set size: what is given out counts against it until it is freed.
struct fakeHeap {
    std::size_t budget = 0;
    std::size_t used = 0;
    std::map<void*, std::size_t> blocks;
};
fakeHeap heap;

void* fakeAllocate(std::size_t bytes) {
    if (heap.used + bytes > heap.budget) return nullptr;
    void* memory = std::malloc(bytes);
    heap.used += bytes;
    heap.blocks[memory] = bytes;
    return memory;
}

void fakeFree(void* memory) {
    if (!memory) return;
    heap.used -= heap.blocks.at(memory);
    heap.blocks.erase(memory);
    std::free(memory);
}

constexpr std::size_t reserveBytes = memoryReserve::blockCount * memoryReserve::blockBytes;
constexpr std::size_t small = 200;
constexpr std::size_t large = memoryReserve::largeRequestBytes;

class MemoryReserveTest : public ::testing::Test {
protected:
    void SetUp() override { heap = fakeHeap{.budget = reserveBytes + 4096}; }
    void TearDown() override {
        for (void* memory : given) fakeFree(memory);
    }
    void* take(std::size_t bytes) {
        void* memory = reserve.allocate(bytes);
        if (memory) given.push_back(memory);
        return memory;
    }
    // Takes small blocks until the heap gives no more.
    void exhaust() {
        while (heap.used + small <= heap.budget) take(small);
    }
    // Frees what was taken, newest first, until the heap has `room` left.
    void freeUntilRoom(std::size_t room) {
        while (heap.budget - heap.used < room && !given.empty()) {
            fakeFree(given.back());
            given.pop_back();
        }
    }

    memoryReserve reserve{fakeAllocate, fakeFree};
    std::vector<void*> given;
};

TEST_F(MemoryReserveTest, NotHeldItPassesEveryRequestThrough) {
    EXPECT_NE(take(large), nullptr);
    exhaust();
    EXPECT_EQ(take(small), nullptr);
    EXPECT_FALSE(reserve.isHeld());
}

TEST_F(MemoryReserveTest, AHeapTooSmallForTheReserveLeavesItUnheld) {
    heap.budget = reserveBytes - 1;
    EXPECT_FALSE(reserve.hold());
    EXPECT_EQ(heap.used, 0u);  // what was taken on the way is given back
    EXPECT_NE(take(large), nullptr);
}

TEST_F(MemoryReserveTest, ASmallRequestThatFailsIsServedFromTheReserve) {
    ASSERT_TRUE(reserve.hold());
    exhaust();
    EXPECT_NE(take(small), nullptr);
    EXPECT_FALSE(reserve.isHeld());
    // What the reserve left behind is kept for small requests: the large ones are refused,
    // though the heap could still serve them.
    ASSERT_GE(heap.budget - heap.used, large);
    EXPECT_EQ(take(large), nullptr);
    EXPECT_NE(take(small), nullptr);
}

TEST_F(MemoryReserveTest, ALargeRequestThatFailsGivesTheReserveAwayAndStillFails) {
    ASSERT_TRUE(reserve.hold());
    exhaust();
    EXPECT_EQ(take(large), nullptr);
    EXPECT_FALSE(reserve.isHeld());
    EXPECT_NE(take(small), nullptr);
}

TEST_F(MemoryReserveTest, LargeRequestsAreServedAgainOnceTheReserveIsWholeAgain) {
    ASSERT_TRUE(reserve.hold());
    exhaust();
    ASSERT_NE(take(small), nullptr);
    ASSERT_FALSE(reserve.isHeld());
    // Half of the reserve's room back is not enough to take it again.
    freeUntilRoom(reserveBytes / 2);
    EXPECT_EQ(take(large), nullptr);
    EXPECT_FALSE(reserve.isHeld());
    freeUntilRoom(reserveBytes + large);
    EXPECT_NE(take(large), nullptr);
    EXPECT_TRUE(reserve.isHeld());
}

}  // namespace
}  // namespace lirvano
