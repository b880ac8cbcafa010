// The one framing of a request body with Transfer-Encoding that both ends read alike:
// chunked as the last coding. With anything else ("chunked, identity", "xchunked",
// "identity") a proxy in front and this server could disagree on where the body ends,
// and what one takes for the body the other reads as the next request.
#pragma once

#include "http/http_reply.hpp"

namespace lirvano {

// True when the request names a Transfer-Encoding (in any number of lines) whose last
// coding is not "chunked"; such a request is answered 400 and the connection closed.
bool transferCodingUnframed(const boost::beast::http::request_header<>& req);

}  // namespace lirvano
