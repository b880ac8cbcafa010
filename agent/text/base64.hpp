// Standard Base64 (RFC 4648 section 4: "+" and "/", padded with "=").
#pragma once

#include <string>
#include <string_view>

namespace lirvano {

std::string base64Encode(std::string_view bytes);

}  // namespace lirvano
