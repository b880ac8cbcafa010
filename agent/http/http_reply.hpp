// HTTP message types shared by the routes, and the one plain-text error reply.
#pragma once

#include <string_view>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/reply_body.hpp"

namespace lirvano {

using httpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using httpResponse = boost::beast::http::response<replyBody>;

// Removes any Content-Length, sets Content-Type "text/plain; charset=utf-8" and
// X-Content-Type-Options "nosniff", the status, and the message plus a line feed as body.
// Other headers already set on the response stay.
void plainTextError(httpResponse& res, boost::beast::http::status status, std::string_view message);

// The headers of every answer the phone's and the PC's pages are made of: another site may
// neither embed them (Cross-Origin-Resource-Policy "same-origin") nor frame them
// (Content-Security-Policy "frame-ancestors 'none'").
void setPageGuards(httpResponse& res);

}  // namespace lirvano
