// The path and query of an HTTP request target, as routes and the static files see them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lirvano {

struct requestTarget {
    std::string path;      // percent-decoded; "" for an absolute-form target without path
    std::string rawQuery;  // as written, after the first '?'; "" when there is none
};

// Splits a request target in origin form ("/a%2Ejs?pin=1"), absolute form
// ("http://host/a?b") or "*" and decodes the path's percent escapes (%2F included).
// nullopt when the target cannot be read: empty, a control character, a '%' not followed
// by two hex digits, or a path that does not begin with '/'.
std::optional<requestTarget> parseRequestTarget(std::string_view target);

}  // namespace lirvano
