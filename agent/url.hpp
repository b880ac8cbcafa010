// The pieces of a request URL that the routes need: the request target split into path
// and query, percent-decoding, the clean form of a path and the values of a query.
// The rules are the web's usual ones (RFC 3986 escapes, '+' as a space in a query).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lirvano {

// A request target as the router sees it.
struct requestTarget {
    std::string path;      // percent-decoded; empty for an absolute URL without a path
    std::string rawQuery;  // as sent, without the '?'
    std::string host;      // the authority of an absolute-form target; empty otherwise
};

// Splits an origin-form ("/p?q") or absolute-form ("http://h/p?q") target. nullopt when
// the target is neither, or its path holds a malformed escape (the request is then bad).
std::optional<requestTarget> parseTarget(std::string_view target);

// Decodes %XX escapes; with plusIsSpace also '+' to ' ' (the query rule). nullopt for a
// '%' not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);

// The path in clean form: a leading '/', no doubled slashes, no "." or ".." segments
// (".." above the root stays at the root), and a trailing slash kept when there was one.
std::string cleanPath(std::string_view path);

// Escapes a decoded path for a Location header: letters, digits, "-_.~" and the
// sub-delimiters allowed in a path stay, '?' and everything else becomes %XX.
std::string escapePath(std::string_view path);

// The first value of key in a raw query ("k=v&k2=v2"). A malformed pair (a bad escape, or
// a ';' anywhere in it) is skipped as if absent. nullopt when no pair has the key.
std::optional<std::string> queryValue(std::string_view rawQuery, std::string_view key);

}  // namespace lirvano
