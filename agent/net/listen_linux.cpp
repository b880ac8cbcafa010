/*
 * Gives the listener its Linux address reuse, error texts and abortive close, with no waiting for
 * a busy port.
 */
#include <sys/socket.h>

#include <boost/asio/error.hpp>

#include "net/listen.hpp"

namespace lirvano {

void claimListenPort(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
    acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
}

std::string socketErrorText(const boost::system::error_code& ec) { return ec.message(); }

std::chrono::milliseconds portInUsePatience() { return std::chrono::milliseconds(0); }

void setAbortiveClose(openConnections::handle h) {
    // Linger on with a timeout of 0: close drops unsent data and resets the connection.
    const linger off{1, 0};
    setsockopt(h, SOL_SOCKET, SO_LINGER, &off, sizeof off);
}

bool portInUse(const boost::system::error_code& ec) { return ec == boost::asio::error::address_in_use; }

}  // namespace lirvano
