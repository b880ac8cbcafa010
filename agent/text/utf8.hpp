// UTF-8 decoding shared by the JSON writer, the %q quoting and the input checks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lirvano {

inline constexpr char32_t invalidRune = 0xFFFFFFFF;

// Decodes the code point at text[pos] and advances pos past it. An invalid or truncated
// sequence, an overlong form, a surrogate or a value above U+10FFFF gives invalidRune and
// advances pos by exactly one byte (the way Go's decoder steps over bad bytes).
char32_t decodeRune(std::string_view text, std::size_t& pos);

bool validUtf8(std::string_view text);

void appendUtf8(std::string& out, char32_t rune);

}  // namespace lirvano
