#include <boost/asio/error.hpp>

#include "net/listen.hpp"

namespace lirvano {

void claimListenPort(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
    acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
}

std::string socketErrorText(const boost::system::error_code& ec) { return ec.message(); }

std::chrono::milliseconds portInUsePatience() { return std::chrono::milliseconds(0); }

bool portInUse(const boost::system::error_code& ec) { return ec == boost::asio::error::address_in_use; }

}  // namespace lirvano
