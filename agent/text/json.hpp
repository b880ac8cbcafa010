// The agent's one JSON writer. Every text message the agent sends is one object written
// with its keys in sorted order and no white space. Strings escape '<', '>', '&', U+2028
// and U+2029 as \u escapes (so a message is safe inside HTML), and invalid UTF-8 is written
// as U+FFFD.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace lirvano {

std::string jsonString(std::string_view text);

// "\u" and four lower-case hex digits: the writer's form of a character it escapes.
void appendJsonUnicodeEscape(std::string& out, unsigned value);
std::string jsonInt(std::int64_t value);
std::string jsonBool(bool value);
// A time in milliseconds, to the microsecond: 1234.5 is written 1234.500.
std::string jsonMillis(double ms);

// members maps each key to its already written JSON value (from the functions above, or
// raw JSON text); std::map keeps the keys sorted.
std::string jsonObject(const std::map<std::string, std::string>& members);

}  // namespace lirvano
