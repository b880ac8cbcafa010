// Reading the JSON text messages the phones send. The rules are those of the page's
// counterpart in the protocol: strict RFC 8259 syntax, nesting at most 10000 deep, bytes
// that are not valid UTF-8 accepted inside strings (and read as U+FFFD), unpaired
// surrogate escapes read as U+FFFD.
//
// jsonValid checks a whole text first; every other function here expects a text (or a
// value cut from one) that jsonValid accepted, and does not check it again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lirvano {

// True when text is exactly one JSON value, with optional white space around it.
bool jsonValid(std::string_view text);

// The first position at or after pos that is not JSON white space (space, tab, CR, LF).
std::size_t jsonSkipSpace(std::string_view text, std::size_t pos);

// Calls visit with the decoded key and the value as written, for each member of the
// object that begins at text[pos], in document order. Stops and returns false as soon as
// visit returns false.
bool jsonForEachMember(std::string_view text, std::size_t pos,
                       const std::function<bool(const std::string& key, std::string_view value)>& visit);

// The text of a string literal (quotes included) with its escapes decoded.
std::string jsonUnquote(std::string_view literal);

// A number literal as a signed 64-bit integer; nullopt for a fraction, an exponent
// (1.0, 1e3, -0.0) or a value outside the 64-bit range.
std::optional<std::int64_t> jsonInt64(std::string_view literal);

// The value with the white space outside strings removed and '<', '>', '&', U+2028 and
// U+2029 written as \u escapes, as the agent's writer would; every other byte (escapes
// and invalid UTF-8 included) stays as it was written.
std::string jsonCompact(std::string_view value);

}  // namespace lirvano
