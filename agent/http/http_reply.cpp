#include "http/http_reply.hpp"

#include <boost/beast/http/field.hpp>

namespace lirvano {

void plainTextError(httpResponse& res, boost::beast::http::status status, std::string_view message) {
    namespace http = boost::beast::http;
    res.erase(http::field::content_length);
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set("X-Content-Type-Options", "nosniff");
    res.result(status);
    res.body().assign(message.data(), message.size());
    res.body() += '\n';
    res.prepare_payload();
}

void setPageGuards(httpResponse& res) {
    res.set("Cross-Origin-Resource-Policy", "same-origin");
    res.set("Content-Security-Policy", "frame-ancestors 'none'");
}

}  // namespace lirvano
