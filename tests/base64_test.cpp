/*
 * Checks base64Encode() against the RFC 4648 vectors, which cover no, one and two padding signs,
 * and against binary input with zero and high bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "text/base64.hpp"

namespace {

TEST(Base64, EncodesTheRfc4648Vectors) {
    // Zero bytes need the explicit length, or std::string would end at the first.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xFB\xEF\xFF", 3), "++//"},  // the two signs of the standard alphabet
        {std::string("\x00\x00", 2), "AAA="},
        {"\x89PNG\r\n\x1a\n", "iVBORw0KGgo="},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(lirvano::base64Encode(bytes), text) << text;
}

}  // namespace
