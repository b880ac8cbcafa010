/*
 * Opens the dual-stack TCP listener and UDP socket, and marks accepted connections for an abortive
 * close. listenTcp hands a fresh acceptor to tryListen on each try; only a port in use leads to
 * another try, while other errors return at once. The platform's claimListenPort, portInUse and
 * socketErrorText decide how the port is claimed and how a failure is classed and worded.
 */
#include "net/listen.hpp"

#include <thread>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include "system/log.hpp"

namespace lirvano {
namespace {

using boost::asio::ip::tcp;

// Each step runs only while ec is clear, so the first failure is the one returned. The two options
// come before bind because they decide what it may claim.
boost::system::error_code tryListen(tcp::acceptor& acceptor, long port) {
    boost::system::error_code ec;
    const tcp::endpoint endpoint(tcp::v6(), static_cast<unsigned short>(port));
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(boost::asio::ip::v6_only(false), ec);
    if (!ec) claimListenPort(acceptor, ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
    return ec;
}

}  // namespace

Result<boost::asio::ip::udp::socket> bindUdp(boost::asio::io_context& io, long port) {
    using boost::asio::ip::udp;
    // Checked before the cast to unsigned short, which would turn 65536 into 0 and let the system
    // pick a port.
    if (port < 0 || port > 65535) return Error("udp :" + std::to_string(port) + ": invalid port");
    udp::socket socket(io);
    const udp::endpoint endpoint(udp::v6(), static_cast<unsigned short>(port));
    boost::system::error_code ec;
    socket.open(endpoint.protocol(), ec);
    if (!ec) socket.set_option(boost::asio::ip::v6_only(false), ec);
    if (!ec) socket.bind(endpoint, ec);
    if (ec) {
        const std::string reason = portInUse(ec) ? "port masih dipakai" : socketErrorText(ec);
        return Error("udp :" + std::to_string(port) + ": " + reason, ec.value());
    }
    return socket;
}

void openConnections::abortAll() {
    for (const handle h : handles) setAbortiveClose(h);
}

Result<tcp::acceptor> listenTcp(boost::asio::io_context& io, long port, std::chrono::milliseconds patience) {
    if (port < 0 || port > 65535) {
        return Error("listen tcp: address " + std::to_string(port) + ": invalid port");
    }
    const auto giveUp = std::chrono::steady_clock::now() + patience;
    for (bool told = false;; ) {
        tcp::acceptor acceptor(io);
        const boost::system::error_code ec = tryListen(acceptor, port);
        if (!ec) return acceptor;
        // With a patience of 0 the deadline has already passed here, so the first failure is
        // final.
        if (!portInUse(ec) || std::chrono::steady_clock::now() >= giveUp) {
            const std::string reason = portInUse(ec) ? "port masih dipakai" : socketErrorText(ec);
            return Error("listen tcp :" + std::to_string(port) + ": " + reason, ec.value());
        }
        if (!std::exchange(told, true)) {
            logLine("port " + std::to_string(port) + " masih dipakai, menunggu sebentar...");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

}  // namespace lirvano
