#include "system/syserror_windows.hpp"

#include <windows.h>

#include "system/utf16_windows.hpp"

namespace lirvano {
namespace {

constexpr DWORD messageBufferUnits = 300;

}  // namespace

std::string describeSystemCode(std::uint32_t code, const messageLookup& lookup) {
    auto found = lookup(code);
    if (auto* text = std::get_if<std::string>(&found)) return *text;
    const std::uint32_t lookupFailure = std::get<std::uint32_t>(found);
    // The failure's own text is looked up once, never recursively: a look-up that keeps
    // failing must still end in a text.
    auto failure = lookup(lookupFailure);
    std::string failureText = std::holds_alternative<std::string>(failure)
                                  ? std::get<std::string>(failure)
                                  : "error " + std::to_string(lookupFailure);
    return "error " + std::to_string(code) + " (FormatMessage failed with: " + failureText + ")";
}

std::variant<std::string, std::uint32_t> formatSystemMessage(std::uint32_t code) {
    wchar_t buffer[messageBufferUnits];
    DWORD units = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                 buffer, messageBufferUnits, nullptr);
    if (units == 0) return static_cast<std::uint32_t>(GetLastError());
    while (units > 0 && (buffer[units - 1] == L'\r' || buffer[units - 1] == L'\n')) --units;
    return toUtf8({buffer, units});
}

std::string systemMessageText(std::uint32_t code) { return describeSystemCode(code, formatSystemMessage); }

Error hresultError(std::int32_t hr) {
    return Error(systemMessageText(static_cast<std::uint32_t>(hr)), static_cast<std::int64_t>(hr));
}

}  // namespace lirvano
