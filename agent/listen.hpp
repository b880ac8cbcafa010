// The agent's TCP listener: one dual-stack socket on all local addresses.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "error.hpp"

namespace lirvano {

// Listens on [::]:port with IPv4 accepted too (IPv4 peers appear as ::ffff:a.b.c.d).
// The error carries the system's reason (port in use, no permission, invalid port).
Result<boost::asio::ip::tcp::acceptor> listenTcp(boost::asio::io_context& io, long port);

// Address reuse differs by platform: on Linux a restart may bind past old TIME_WAIT
// connections; on Windows SO_REUSEADDR would let a second process share a live port, so
// the port is claimed exclusively instead. listen_linux.cpp / listen_windows.cpp.
void claimListenPort(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec);

// The system's own text for a socket error (on Windows from the system's message table, which
// Asio's MinGW build does not consult).
std::string socketErrorText(const boost::system::error_code& ec);

}  // namespace lirvano
