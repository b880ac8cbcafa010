// Writing without waiting: as much of a gather list as a non-blocking socket takes at once.
// The writers use it for their everyday answers, which the socket takes whole unless the
// peer lags; only the rest, if any, needs an asynchronous write.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace lirvano {

// Writes what the socket takes now and leaves in `parts` what is still to be written
// (nothing when all went). A full socket is no error: it only took nothing.
template <std::size_t N>
boost::system::error_code sendNow(boost::asio::ip::tcp::socket& socket,
                                  std::array<boost::asio::const_buffer, N>& parts) {
    boost::system::error_code ec;
    std::size_t sent = socket.write_some(parts, ec);
    if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) {
        ec = {};
        sent = 0;
    }
    for (boost::asio::const_buffer& part : parts) {
        const std::size_t skip = std::min(sent, part.size());
        part += skip;
        sent -= skip;
    }
    return ec;
}

}  // namespace lirvano
