// The text of a Windows or COM failure code, as the system's message tables give it.
// Windows only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "text/error.hpp"

namespace lirvano {

// The system's text for a code, or the code of the look-up's own failure.
using messageLookup = std::function<std::variant<std::string, std::uint32_t>(std::uint32_t code)>;

// The looked-up text. When the look-up fails (a code without a system text),
// "error <code> (FormatMessage failed with: <text of that failure>)", the failure's text
// being looked up once more and written "error <failure>" when that fails too. Codes are
// written as unsigned decimals.
std::string describeSystemCode(std::uint32_t code, const messageLookup& lookup);

// FormatMessageW among the system's messages: inserts ignored, default language, at most
// 300 UTF-16 units, trailing carriage returns and line feeds removed; given as UTF-8.
std::variant<std::string, std::uint32_t> formatSystemMessage(std::uint32_t code);

// describeSystemCode with formatSystemMessage.
std::string systemMessageText(std::uint32_t code);

// The symbolic name of a COM or audio-engine HRESULT ("AUDCLNT_E_DEVICE_IN_USE", "E_POINTER"),
// empty for one not in the table.
std::string_view hresultName(std::uint32_t hr);

// The system's text for an HRESULT; for one without (most AUDCLNT_E_ codes have none), its
// name and hex: "AUDCLNT_E_DEVICE_IN_USE (0x8889000a)", or "HRESULT 0x8889ffff" unnamed.
std::string describeHresult(std::uint32_t hr, const messageLookup& lookup);

// A failed COM call: describeHresult with formatSystemMessage, the error keeping the HRESULT
// as its code (sign-extended, so it compares equal to the HRESULT constant).
Error hresultError(std::int32_t hr);

}  // namespace lirvano
