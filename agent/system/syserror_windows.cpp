#include "system/syserror_windows.hpp"

#include <windows.h>

#include <audioclient.h>
#include <winerror.h>

#include <cstdio>
#include <utility>

#include "system/utf16_windows.hpp"

namespace lirvano {
namespace {

constexpr DWORD messageBufferUnits = 300;

#define named(code) std::pair<std::uint32_t, std::string_view>(static_cast<std::uint32_t>(code), #code)
constexpr std::pair<std::uint32_t, std::string_view> hresultNames[] = {
    named(AUDCLNT_E_ALREADY_INITIALIZED),
    named(AUDCLNT_E_BUFDURATION_PERIOD_NOT_EQUAL),
    named(AUDCLNT_E_BUFFER_ERROR),
    named(AUDCLNT_E_BUFFER_OPERATION_PENDING),
    named(AUDCLNT_E_BUFFER_SIZE_ERROR),
    named(AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED),
    named(AUDCLNT_E_BUFFER_TOO_LARGE),
    named(AUDCLNT_E_CPUUSAGE_EXCEEDED),
    named(AUDCLNT_E_DEVICE_INVALIDATED),
    named(AUDCLNT_E_DEVICE_IN_USE),
    named(AUDCLNT_E_ENDPOINT_CREATE_FAILED),
    named(AUDCLNT_E_ENDPOINT_OFFLOAD_NOT_CAPABLE),
    named(AUDCLNT_E_ENGINE_FORMAT_LOCKED),
    named(AUDCLNT_E_ENGINE_PERIODICITY_LOCKED),
    named(AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED),
    named(AUDCLNT_E_EVENTHANDLE_NOT_SET),
    named(AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED),
    named(AUDCLNT_E_EXCLUSIVE_MODE_ONLY),
    named(AUDCLNT_E_HEADTRACKING_ENABLED),
    named(AUDCLNT_E_HEADTRACKING_UNSUPPORTED),
    named(AUDCLNT_E_INCORRECT_BUFFER_SIZE),
    named(AUDCLNT_E_INVALID_DEVICE_PERIOD),
    named(AUDCLNT_E_INVALID_SIZE),
    named(AUDCLNT_E_INVALID_STREAM_FLAG),
    named(AUDCLNT_E_NONOFFLOAD_MODE_ONLY),
    named(AUDCLNT_E_NOT_INITIALIZED),
    named(AUDCLNT_E_NOT_STOPPED),
    named(AUDCLNT_E_OFFLOAD_MODE_ONLY),
    named(AUDCLNT_E_OUT_OF_OFFLOAD_RESOURCES),
    named(AUDCLNT_E_OUT_OF_ORDER),
    named(AUDCLNT_E_RAW_MODE_UNSUPPORTED),
    named(AUDCLNT_E_RESOURCES_INVALIDATED),
    named(AUDCLNT_E_SERVICE_NOT_RUNNING),
    named(AUDCLNT_E_THREAD_NOT_REGISTERED),
    named(AUDCLNT_E_UNSUPPORTED_FORMAT),
    named(AUDCLNT_E_WRONG_ENDPOINT_TYPE),
    named(E_ABORT), named(E_ACCESSDENIED), named(E_FAIL), named(E_HANDLE), named(E_INVALIDARG),
    named(E_NOINTERFACE), named(E_NOTIMPL), named(E_OUTOFMEMORY), named(E_POINTER), named(E_UNEXPECTED),
    named(CO_E_NOTINITIALIZED), named(REGDB_E_CLASSNOTREG), named(RPC_E_CHANGED_MODE),
};
#undef named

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

std::string_view hresultName(std::uint32_t hr) {
    for (const auto& [code, name] : hresultNames) {
        if (code == hr) return name;
    }
    return {};
}

std::string describeHresult(std::uint32_t hr, const messageLookup& lookup) {
    auto found = lookup(hr);
    if (auto* text = std::get_if<std::string>(&found)) return *text;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(hr));
    const std::string_view name = hresultName(hr);
    return name.empty() ? "HRESULT " + std::string(hex) : std::string(name) + " (" + hex + ")";
}

Error hresultError(std::int32_t hr) {
    return Error(describeHresult(static_cast<std::uint32_t>(hr), formatSystemMessage), static_cast<std::int64_t>(hr));
}

}  // namespace lirvano
