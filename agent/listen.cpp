#include "listen.hpp"

#include <boost/asio/ip/v6_only.hpp>

namespace lirvano {

Result<boost::asio::ip::tcp::acceptor> listenTcp(boost::asio::io_context& io, long port) {
    using boost::asio::ip::tcp;
    if (port < 0 || port > 65535) {
        return Error("listen tcp: address " + std::to_string(port) + ": invalid port");
    }
    tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    const tcp::endpoint endpoint(tcp::v6(), static_cast<unsigned short>(port));
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(boost::asio::ip::v6_only(false), ec);
    if (!ec) claimListenPort(acceptor, ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
    if (ec) return Error("listen tcp :" + std::to_string(port) + ": " + socketErrorText(ec), ec.value());
    return acceptor;
}

}  // namespace lirvano
