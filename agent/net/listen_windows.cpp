/*
 * Claims the listening port exclusively on Windows, words socket errors and recognises both codes
 * of a port in use.
 */
#include <winsock2.h>

#include <boost/asio/error.hpp>

#include "net/listen.hpp"
#include "system/syserror_windows.hpp"

namespace lirvano {

void claimListenPort(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
    using exclusive = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    // Takes effect only when set before bind, so tryListen calls this between open and bind.
    acceptor.set_option(exclusive(true), ec);
}

std::string socketErrorText(const boost::system::error_code& ec) {
    // Only system-category values are Windows error codes; a number from another category would
    // fetch an unrelated text.
    if (ec.category() == boost::system::system_category()) {
        return systemMessageText(static_cast<std::uint32_t>(ec.value()));
    }
    return ec.message();
}

std::chrono::milliseconds portInUsePatience() { return std::chrono::seconds(30); }

void setAbortiveClose(openConnections::handle h) {
    const LINGER off{1, 0};
    setsockopt(static_cast<SOCKET>(h), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&off), sizeof off);
}

bool portInUse(const boost::system::error_code& ec) {
    return ec == boost::asio::error::address_in_use || ec == boost::asio::error::access_denied;
}

}  // namespace lirvano
