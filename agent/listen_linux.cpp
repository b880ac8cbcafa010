#include "listen.hpp"

namespace lirvano {

void claimListenPort(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
    acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
}

std::string socketErrorText(const boost::system::error_code& ec) { return ec.message(); }

}  // namespace lirvano
