#include "http/transfer_coding.hpp"

#include <algorithm>
#include <string_view>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>

namespace lirvano {
namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

bool transferCodingUnframed(const boost::beast::http::request_header<>& req) {
    const auto [first, last] = req.equal_range(boost::beast::http::field::transfer_encoding);
    if (first == last) return false;
    std::string_view lastCoding;
    for (auto line = first; line != last; ++line) {
        const std::string_view value = line->value();
        // Empty list elements are allowed and say nothing.
        std::size_t start = 0;
        while (start <= value.size()) {
            const std::size_t comma = std::min(value.find(',', start), value.size());
            const std::string_view element = trimmed(value.substr(start, comma - start));
            if (!element.empty()) lastCoding = element;
            start = comma + 1;
        }
    }
    return !boost::beast::iequals(lastCoding, "chunked");
}

}  // namespace lirvano
