// The agent's TCP listener: one dual-stack socket on all local addresses.
#pragma once

#include <chrono>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "text/error.hpp"

namespace lirvano {

// How long a port that is in use is waited for before listening fails. On Windows a few
// seconds: with SO_EXCLUSIVEADDRUSE a port stays refused while connections accepted on it
// by an agent that just stopped are still closing (its phones' goodbyes take a moment, or
// longer for a phone that went out of range). None on Linux, where reuse_address binds
// past them. listen_linux.cpp / listen_windows.cpp.
std::chrono::milliseconds portInUsePatience();

// Whether a failed bind means that the port is in use. On Windows a port held with
// SO_EXCLUSIVEADDRUSE is refused with WSAEACCES rather than WSAEADDRINUSE.
bool portInUse(const boost::system::error_code& ec);

// Listens on [::]:port with IPv4 accepted too (IPv4 peers appear as ::ffff:a.b.c.d). While
// the port is in use it tries again every 250 ms for up to `patience`, after logging once
// that it waits. The error carries the system's reason (port in use, no permission,
// invalid port).
Result<boost::asio::ip::tcp::acceptor> listenTcp(boost::asio::io_context& io, long port,
                                                 std::chrono::milliseconds patience = portInUsePatience());

// Address reuse differs by platform: on Linux a restart may bind past old TIME_WAIT
// connections; on Windows SO_REUSEADDR would let a second process share a live port, so
// the port is claimed exclusively instead. listen_linux.cpp / listen_windows.cpp.
void claimListenPort(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec);

// The system's own text for a socket error (on Windows from the system's message table, which
// Asio's MinGW build does not consult).
std::string socketErrorText(const boost::system::error_code& ec);

}  // namespace lirvano
