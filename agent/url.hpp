// The pieces of a request URL that the router needs beside the target's path and query
// (request_target.hpp): percent-decoding, the clean form of a path, the escaped form for
// a Location header and the values of a query.
// The rules are the web's usual ones (RFC 3986 escapes, '+' as a space in a query).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lirvano {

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
