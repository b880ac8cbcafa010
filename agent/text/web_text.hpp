// The character-level rules of the web that the router, the handshake, the pairing page
// and the writers share: ASCII classes, hex digits, percent-decoding, the two
// percent-encodings and the two HTML escapings. Case-insensitive ASCII comparison is
// Beast's (boost::beast::iequals).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lirvano {

inline bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Whether every character is an ASCII digit (true for "").
inline bool isAsciiDigits(std::string_view text) {
    return text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Whether the text holds a C0 control character or DEL, which no URL may hold.
bool hasControlByte(std::string_view text);

// --- Hex digits --------------------------------------------------------------------------

// The value of a hex digit of either case; -1 for any other character.
int hexDigitValue(char c);

// The lowest `digits` hex digits of value, most significant first, in lower case ("00e9").
void appendHex(std::string& out, std::uint64_t value, int digits);

// --- URLs --------------------------------------------------------------------------------

// Length of a leading "scheme:" (a letter, then letters, digits, '+', '-', '.'), the colon
// included; 0 when the text does not start with one.
std::size_t schemeLength(std::string_view text);

// Decodes %XX escapes; with plusIsSpace also '+' to ' ' (the query rule). nullopt for a
// '%' not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);

// Two percent-encodings (upper-case %XX), for two places:
// - escapePath: a decoded path for a Location header. Letters, digits, "-_.~" and the
//   sub-delimiters allowed in a path stay; '?' and everything else is encoded.
// - appendUrlNormalised: a URL as it is, for a page. Every byte that may stand in a URL
//   stays, '%' too, so that a value already encoded is not encoded twice.
std::string escapePath(std::string_view path);
void appendUrlNormalised(std::string& out, std::string_view url);

// --- HTML --------------------------------------------------------------------------------

// Two escapings for text in element content or a quoted attribute, with the same
// references for '&', '<', '>', '"' (&#34;) and '\'' (&#39;):
// - appendHtmlEscaped: those five only (the redirect's link).
// - appendHtmlEscapedStrict: also '+' as &#43;, so that a value never reads as a
//   form-encoded space wherever it is copied to, and a NUL as U+FFFD, as a NUL has no place
//   in a document (the pairing page).
void appendHtmlEscaped(std::string& out, std::string_view text);
void appendHtmlEscapedStrict(std::string& out, std::string_view text);

}  // namespace lirvano
