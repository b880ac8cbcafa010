// The agent's TCP listener: one dual-stack socket on all local addresses.
#pragma once

#include <chrono>
#include <set>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "text/error.hpp"

namespace lirvano {

// How long a port that is in use is waited for before listening fails. On Windows 30 s:
// with SO_EXCLUSIVEADDRUSE a port stays refused while connections accepted on it by an
// agent that just stopped are still closing (its phones' goodbyes take a moment, or longer
// for a phone that went out of range; the agent's own stop leaves none, openConnections).
// None on Linux, where reuse_address binds past them. listen_linux.cpp / listen_windows.cpp.
std::chrono::milliseconds portInUsePatience();

// Whether a failed bind means that the port is in use. On Windows a port held with
// SO_EXCLUSIVEADDRUSE is refused with WSAEACCES rather than WSAEADDRINUSE.
bool portInUse(const boost::system::error_code& ec);

// Listens on [::]:port with IPv4 accepted too (IPv4 peers appear as ::ffff:a.b.c.d). While
// the port is in use it tries again every 250 ms for up to `patience`, after logging once
// that it waits. The error carries the reason: "port masih dipakai" for a port in use (the
// raw WSAEACCES text of Windows speaks of permissions), otherwise the system's (no
// permission, invalid port).
Result<boost::asio::ip::tcp::acceptor> listenTcp(boost::asio::io_context& io, long port,
                                                 std::chrono::milliseconds patience = portInUsePatience());

// The WebRTC socket: [::]:port over UDP with IPv4 accepted too, the port number of the TCP
// listener. No reuse option: UDP leaves nothing behind that a restart must bind past.
Result<boost::asio::ip::udp::socket> bindUdp(boost::asio::io_context& io, long port);

// Address reuse differs by platform: on Linux a restart may bind past old TIME_WAIT
// connections; on Windows SO_REUSEADDR would let a second process share a live port, so
// the port is claimed exclusively instead. listen_linux.cpp / listen_windows.cpp.
void claimListenPort(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec);

// The connections accepted on the listener, by socket handle, so that the stop can make
// every one of them end abortively. The network thread's alone.
//
// A connection the agent closes first leaves its port in TIME_WAIT on the agent's side for
// minutes, and on Windows a port held with SO_EXCLUSIVEADDRUSE cannot be bound again while
// any connection accepted on it remains: the next start would wait. With linger 0 the
// close (or the process's end, which closes every handle) resets the connection instead,
// and nothing remains. The phones reconnect on their own either way.
class openConnections {
public:
    using handle = boost::asio::ip::tcp::socket::native_handle_type;

    void opened(handle h) { handles.insert(h); }
    void closed(handle h) { handles.erase(h); }
    std::size_t size() const { return handles.size(); }

    // Sets linger 0 on every open connection; each is reset when it is closed, at the
    // latest when the process ends.
    void abortAll();

private:
    std::set<handle> handles;
};

// Linger 0 on one socket handle; a handle that is no socket (any more) is left alone.
// listen_linux.cpp / listen_windows.cpp.
void setAbortiveClose(openConnections::handle h);

// The system's own text for a socket error (on Windows from the system's message table, which
// Asio's MinGW build does not consult).
std::string socketErrorText(const boost::system::error_code& ec);

}  // namespace lirvano
