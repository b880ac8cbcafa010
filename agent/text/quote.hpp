// The two number-and-text formats that log lines and error texts share: %q (a text as a
// double-quoted literal) and %#x (a number in hexadecimal with a 0x prefix).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lirvano {

// Writes text between double quotes: a double quote or backslash gets a backslash in
// front; \a \b \f \n \r \t \v stand for those controls; other controls below U+0020 and
// DEL as \x01-style escapes; a byte that is not valid UTF-8 as \x with its two hex
// digits; any other non-printable code point as \uNNNN or \UNNNNNNNN. Printable
// characters, non-ASCII ones included, stay as they are. Hex digits are lower case.
std::string quoteQ(std::string_view text);

// Lower-case hexadecimal with a 0x prefix and no leading zeros: 8 gives "0x8", 0 "0x0".
std::string hexQ(std::uint64_t value);

// Whether %q leaves the code point as it is: letters, marks, numbers, punctuation,
// symbols and the ASCII space.
bool printableRune(char32_t rune);

}  // namespace lirvano
