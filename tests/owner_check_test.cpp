// The owner of single-thread state: the first thread to touch it, and after that thread has
// ended, the next one; and a check at an entry point ends the program when another live
// thread comes in.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "net/connection_limits.hpp"
#include "system/owner_check.hpp"

namespace lirvano {
namespace {

TEST(ThreadOwner, TheFirstThreadOwnsAndAnotherLiveThreadIsRefused) {
    threadOwner owner;
    EXPECT_TRUE(owner.claim());
    EXPECT_TRUE(owner.claim()) << "and keeps owning";
    bool otherClaimed = true;
    // join returns before the result is read, so a plain bool is enough. It starts as true, so the
    // check below fails if the claim never ran.
    std::thread([&] { otherClaimed = owner.claim(); }).join();
    EXPECT_FALSE(otherClaimed);
    EXPECT_TRUE(owner.claim());
}

TEST(ThreadOwner, OnceTheOwnerHasEndedTheNextThreadTakesOver) {
    threadOwner owner;
    // `claimed` reports that the first thread is the owner, and `mayEnd` keeps it alive until the
    // refusal has been seen. Without them the thread might not have claimed yet, or might already
    // have ended.
    std::promise<void> claimed, mayEnd;
    std::thread first([&] {
        EXPECT_TRUE(owner.claim());
        claimed.set_value();
        mayEnd.get_future().wait();
    });
    claimed.get_future().wait();
    EXPECT_FALSE(owner.claim()) << "while the owner lives";
    mayEnd.set_value();
    // Only after join is it certain that the owner has ended, so the claim has to come after it.
    first.join();
    EXPECT_TRUE(owner.claim()) << "after it ended";
    bool laterClaimed = true;
    std::thread([&] { laterClaimed = owner.claim(); }).join();
    EXPECT_FALSE(laterClaimed) << "the new owner lives";
}

TEST(ThreadOwner, EachStateHasItsOwnOwner) {
    threadOwner mine, theirs;
    EXPECT_TRUE(mine.claim());
    // Both start as the opposite of what is expected, so neither check can pass unless the thread
    // has set it.
    bool claimedTheirs = false, claimedMine = true;
    std::thread([&] {
        claimedTheirs = theirs.claim();
        claimedMine = mine.claim();
    }).join();
    EXPECT_TRUE(claimedTheirs);
    EXPECT_FALSE(claimedMine);
}

#if LIRVANO_OWNER_CHECKS
TEST(ThreadOwnerDeathTest, ACheckFromAnotherLiveThreadEndsTheProgram) {
    // This style runs the test program anew for the statement instead of only forking, which suits
    // a statement that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            threadOwner owner;
            owner.check();
            std::promise<void> mayEnd;
            std::thread other([&] { owner.check(); });
            other.join();
        },
        "thread other than its owner");
}

// The main thread admits the connection and another thread releases its ticket, which must end the
// program. The socket is only opened, never connected; the peer address is simply passed in.
TEST(ThreadOwnerDeathTest, TheConnectionsBeforeThePinAreTheNetworkThreads) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            boost::asio::io_context io;
            auto pending = std::make_shared<pendingConnections>();
            boost::asio::ip::tcp::socket socket(io);
            socket.open(boost::asio::ip::tcp::v4());
            auto ticket = pending->admit(socket, boost::asio::ip::make_address("192.168.1.9"));
            std::thread([&] { ticket->release(); }).join();
        },
        "thread other than its owner");
}
#endif

}  // namespace
}  // namespace lirvano
