// The server's own socket is in this process: find it by its addresses and read its options.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>

#include "serving_fixture.hpp"

namespace lirvano {
namespace {

using namespace lirvano::testing;

unsigned short portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    return 0;
}

// The descriptor whose local port is `local` and whose peer's port is `peer`; -1 if none.
int socketBetween(unsigned short local, unsigned short peer) {
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_storage mine{}, theirs{};
        socklen_t mineSize = sizeof mine, theirsSize = sizeof theirs;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mineSize) != 0) continue;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirsSize) != 0) continue;
        if (portOf(mine) == local && portOf(theirs) == peer) return fd;
    }
    return -1;
}

class ServerSocketTest : public servingFixture {};

TEST_F(ServerSocketTest, AcceptedSocketsHaveNagleOff) {
    startServing();
    for (const bool v6 : {false, true}) {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket client(io);
        client.connect(loopback(port, v6));
        const unsigned short clientPort = client.local_endpoint().port();
        int fd = -1;
        // The server accepts on its own threads: look until the socket shows up.
        for (int attempt = 0; attempt < 500 && fd < 0; ++attempt) {
            fd = socketBetween(port, clientPort);
            if (fd < 0) std::this_thread::sleep_for(10ms);
        }
        ASSERT_GE(fd, 0);
        int noDelay = 0;
        socklen_t size = sizeof noDelay;
        // Accepted but not yet configured is possible for a moment; the option is set first thing.
        for (int attempt = 0; attempt < 500 && noDelay == 0; ++attempt) {
            ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
            if (noDelay == 0) std::this_thread::sleep_for(10ms);
        }
        EXPECT_NE(noDelay, 0) << (v6 ? "IPv6" : "IPv4");
    }
}

}  // namespace
}  // namespace lirvano
