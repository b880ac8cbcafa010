// UTF-8 to and from the UTF-16 of the Windows wide-character interfaces. Windows only.
#pragma once

#include <string>
#include <string_view>

namespace lirvano {

// Invalid input becomes U+FFFD, as MultiByteToWideChar and WideCharToMultiByte do.
std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);

}  // namespace lirvano
