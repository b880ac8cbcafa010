// The path, query and authority of an HTTP request target, read once by the router and
// handed on to the route it picks; the clean form of a path and the values of a query.
// The rules are the web's usual ones (RFC 3986 escapes, '+' as a space in a query).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lirvano {

struct requestTarget {
    std::string path;       // percent-decoded; "" for an absolute-form target without path
    std::string rawQuery;   // as written, after the first '?'; "" when there is none
    std::string authority;  // "host:port" of an absolute-form target, user info dropped; "" otherwise
};

// Splits a request target in origin form ("/a%2Ejs?pin=1"), absolute form
// ("http://user@host:port/a?b") or "*" and decodes the path's percent escapes (%2F
// included). nullopt when the target cannot be read: empty, a control character, a '%'
// not followed by two hex digits, or a path that does not begin with '/'.
std::optional<requestTarget> parseRequestTarget(std::string_view target);

// The path in clean form: a leading '/', no doubled slashes, no "." or ".." segments
// (".." above the root stays at the root), and a trailing slash kept when there was one.
std::string cleanPath(std::string_view path);

// The first value of key in a raw query ("k=v&k2=v2"). A malformed pair (a bad escape, or
// a ';' anywhere in it) is skipped as if absent. nullopt when no pair has the key.
std::optional<std::string> queryValue(std::string_view rawQuery, std::string_view key);

}  // namespace lirvano
