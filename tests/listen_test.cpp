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

// What the peer of an accepted connection sees when the agent closes it: a reset once the
// stop made it abortive, so that no TIME_WAIT stays on the agent's side; the orderly end
// of the stream otherwise.
TEST(Listen, TheStopMakesEveryOpenConnectionEndAbortively) {
    for (const bool abortive : {true, false}) {
        boost::asio::io_context io;
        auto listener = listenTcp(io, 0, 0ms);
        ASSERT_TRUE(listener) << listener.error().message();
        const boost::asio::ip::tcp::endpoint to(boost::asio::ip::make_address("127.0.0.1"),
                                                listener->local_endpoint().port());
        boost::asio::ip::tcp::socket peer(io), accepted(io), other(io), otherAccepted(io);
        peer.connect(to);
        listener->accept(accepted);
        other.connect(to);
        listener->accept(otherAccepted);
        openConnections connections;
        connections.opened(accepted.native_handle());
        connections.opened(otherAccepted.native_handle());
        connections.opened(123456);  // no socket (any more): left alone
        if (abortive) connections.abortAll();
        for (auto* socket : {&accepted, &otherAccepted}) {
            boost::asio::socket_base::linger linger;
            socket->get_option(linger);
            EXPECT_EQ(linger.enabled(), abortive);
            if (abortive) {
                EXPECT_EQ(linger.timeout(), 0);
            }
        }
        const auto handle = accepted.native_handle();
        accepted.close();
        char byte = 0;
        boost::system::error_code ec;
        peer.read_some(boost::asio::buffer(&byte, 1), ec);
        if (abortive) {
#ifdef _WIN32
            // wine closes with an orderly end whatever the linger; Windows itself resets.
            EXPECT_TRUE(ec == boost::asio::error::connection_reset || ec == boost::asio::error::eof) << ec.message();
#else
            EXPECT_EQ(ec, boost::asio::error::connection_reset) << ec.message();
#endif
        } else {
            EXPECT_EQ(ec, boost::asio::error::eof) << ec.message();
        }
        connections.closed(handle);
        EXPECT_EQ(connections.size(), 2u);
    }
}

// A port still taken after the patience is named in plain words, not with the system's
// text (on Windows a permission error).
TEST(Listen, APortInUseIsNamedInPlainWords) {
    boost::asio::io_context io;
    auto busy = listenTcp(io, 0, 0ms);
    ASSERT_TRUE(busy);
    const unsigned short port = busy->local_endpoint().port();
    auto listener = listenTcp(io, port, 0ms);
    ASSERT_FALSE(listener);
    EXPECT_EQ(listener.error().message(), "listen tcp :" + std::to_string(port) + ": port masih dipakai");
}

TEST(Listen, PortInUseIsWaitedForHalfAMinuteOnlyWhereClosingConnectionsHoldIt) {
#ifdef _WIN32
    EXPECT_EQ(portInUsePatience(), 30s);
#else
    EXPECT_EQ(portInUsePatience(), 0ms);
#endif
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
