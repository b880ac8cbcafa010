// The listener's wait for a port that is still in use.
#include "net/listen.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "log_capture.hpp"

namespace lirvano {
namespace {

using namespace std::chrono_literals;

TEST(Listen, APortFreedWhileWaitingIsTaken) {
    boost::asio::io_context io;
    auto busy = listenTcp(io, 0, 0ms);
    ASSERT_TRUE(busy) << busy.error().message();
    const unsigned short port = busy->local_endpoint().port();
    logCapture log;
    std::thread release([&] {
        std::this_thread::sleep_for(600ms);
        busy->close();
    });
    auto listener = listenTcp(io, port, 20s);
    release.join();
    ASSERT_TRUE(listener) << listener.error().message();
    EXPECT_EQ(listener->local_endpoint().port(), port);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"port " + std::to_string(port) + " masih dipakai, menunggu sebentar..."});
}

TEST(Listen, APortStillInUseFailsAfterThePatienceWithTheSystemsReason) {
    boost::asio::io_context io;
    auto busy = listenTcp(io, 0, 0ms);
    ASSERT_TRUE(busy);
    const unsigned short port = busy->local_endpoint().port();
    for (auto patience : {0ms, 700ms}) {
        logCapture log;
        const auto start = std::chrono::steady_clock::now();
        auto listener = listenTcp(io, port, patience);
        ASSERT_FALSE(listener);
        EXPECT_GE(std::chrono::steady_clock::now() - start, patience);
        EXPECT_TRUE(listener.error().message().starts_with("listen tcp :" + std::to_string(port) + ": "))
            << listener.error().message();
        EXPECT_EQ(log.lines().size(), patience == 0ms ? 0u : 1u);
    }
}

TEST(Listen, AnInvalidPortIsNotWaitedFor) {
    boost::asio::io_context io;
    logCapture log;
    auto listener = listenTcp(io, 70000, 20s);
    ASSERT_FALSE(listener);
    EXPECT_EQ(listener.error().message(), "listen tcp: address 70000: invalid port");
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace lirvano
