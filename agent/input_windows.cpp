#include "input_windows.hpp"

#include <type_traits>
#include <vector>

#include <windows.h>

#include "input_platform.hpp"
#include "keys.hpp"
#include "utf8.hpp"

namespace lirvano {

// rawInput must be byte for byte what SendInput reads as INPUT.
static_assert(sizeof(rawInput) == sizeof(INPUT));
static_assert(std::is_standard_layout_v<rawInput> && std::is_trivially_copyable_v<rawInput>);
static_assert(offsetof(INPUT, mi) == offsetof(rawInput, M) && offsetof(INPUT, ki) == offsetof(rawInput, K));
static_assert(sizeof(MOUSEINPUT) == sizeof(mouseInput));
static_assert(offsetof(MOUSEINPUT, dx) == offsetof(mouseInput, Dx) &&
              offsetof(MOUSEINPUT, dy) == offsetof(mouseInput, Dy) &&
              offsetof(MOUSEINPUT, mouseData) == offsetof(mouseInput, MouseData) &&
              offsetof(MOUSEINPUT, dwFlags) == offsetof(mouseInput, Flags) &&
              offsetof(MOUSEINPUT, time) == offsetof(mouseInput, Time) &&
              offsetof(MOUSEINPUT, dwExtraInfo) == offsetof(mouseInput, ExtraInfo));
static_assert(offsetof(KEYBDINPUT, wVk) == offsetof(keybdInput, wVk) &&
              offsetof(KEYBDINPUT, wScan) == offsetof(keybdInput, wScan) &&
              offsetof(KEYBDINPUT, dwFlags) == offsetof(keybdInput, dwFlags) &&
              offsetof(KEYBDINPUT, time) == offsetof(keybdInput, time) &&
              offsetof(KEYBDINPUT, dwExtraInfo) == offsetof(keybdInput, dwExtraInfo));
static_assert(INPUT_MOUSE == inputMouse && INPUT_KEYBOARD == inputKeyboard);
static_assert(KEYEVENTF_EXTENDEDKEY == keyeventfExtendedKey && KEYEVENTF_KEYUP == keyeventfKeyUp &&
              KEYEVENTF_UNICODE == keyeventfUnicode);
static_assert(MOUSEEVENTF_MOVE == mouseeventfMove && MOUSEEVENTF_LEFTDOWN == mouseeventfLeftDown &&
              MOUSEEVENTF_LEFTUP == mouseeventfLeftUp && MOUSEEVENTF_RIGHTDOWN == mouseeventfRightDown &&
              MOUSEEVENTF_RIGHTUP == mouseeventfRightUp && MOUSEEVENTF_MIDDLEDOWN == mouseeventfMiddleDown &&
              MOUSEEVENTF_MIDDLEUP == mouseeventfMiddleUp && MOUSEEVENTF_WHEEL == mouseeventfWheel &&
              MOUSEEVENTF_HWHEEL == mouseeventfHWheel);

namespace {

// SendInput inserts fewer records than given when User Interface Privilege Isolation
// blocks them (the foreground window belongs to an elevated process) or when the input
// desktop is not ours (locked screen, UAC prompt). Windows does not say which.
const Error refusedError(
    "Windows menolak input. Jendela yang aktif mungkin berjalan sebagai Administrator, atau layar "
    "sedang terkunci. Jalankan Lirvano sebagai Administrator untuk mengontrol jendela tersebut.");

using sendInputFn = UINT(WINAPI*)(UINT, LPINPUT, int);
using mapVirtualKeyFn = UINT(WINAPI*)(UINT, UINT);

template <class Fn>
Fn procAddress(HMODULE module, const char* name) {
    // Through void(*)() because GCC warns on casts between unrelated function types.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// user32.dll from the system directory only, never from the program's folder or the
// current directory, where a planted copy would see every injected key.
class user32Library final : public inputSystem {
public:
    user32Library() : module(LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        if (!module) return;
        sendInputProc = procAddress<sendInputFn>(module, "SendInput");
        mapVirtualKeyProc = procAddress<mapVirtualKeyFn>(module, "MapVirtualKeyW");
    }
    ~user32Library() override {
        if (module) FreeLibrary(module);
    }
    user32Library(const user32Library&) = delete;
    user32Library& operator=(const user32Library&) = delete;

    // Without the function nothing is inserted, which reads as Windows refusing the input.
    std::uint32_t sendInput(std::uint32_t count, const rawInput* records) override {
        if (!sendInputProc) return 0;
        auto* inputs = reinterpret_cast<INPUT*>(const_cast<rawInput*>(records));
        return sendInputProc(count, inputs, static_cast<int>(sizeof(INPUT)));
    }
    std::uint32_t mapVirtualKey(std::uint32_t code) override {
        return mapVirtualKeyProc ? mapVirtualKeyProc(code, MAPVK_VK_TO_VSC) : 0;
    }

private:
    HMODULE module;
    sendInputFn sendInputProc = nullptr;
    mapVirtualKeyFn mapVirtualKeyProc = nullptr;
};

rawInput keyboardRecord() {
    rawInput record;
    record.Type = inputKeyboard;
    record.K = keybdInput{};
    return record;
}

rawInput mouseRecord(std::uint32_t flags, std::uint32_t mouseData = 0) {
    rawInput record;
    record.Type = inputMouse;
    record.M = mouseInput{};
    record.M.Flags = flags;
    record.M.MouseData = mouseData;
    return record;
}

rawInput unicodeRecord(char16_t unit, bool up) {
    rawInput record = keyboardRecord();
    record.K.wScan = unit;
    record.K.dwFlags = keyeventfUnicode | (up ? keyeventfKeyUp : 0);
    return record;
}

void appendUnicode(std::vector<rawInput>& records, char32_t rune) {
    auto appendUnit = [&](char16_t unit) {
        records.push_back(unicodeRecord(unit, false));
        records.push_back(unicodeRecord(unit, true));
    };
    if (rune < 0x10000) {
        appendUnit(static_cast<char16_t>(rune));
        return;
    }
    const char32_t offset = rune - 0x10000;
    appendUnit(static_cast<char16_t>(0xD800 + (offset >> 10)));
    appendUnit(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
}

struct buttonFlags {
    std::uint32_t down;
    std::uint32_t up;
};

buttonFlags flagsOf(mouseButton button) {
    switch (button) {
        case mouseButton::right: return {mouseeventfRightDown, mouseeventfRightUp};
        case mouseButton::middle: return {mouseeventfMiddleDown, mouseeventfMiddleUp};
        default: return {mouseeventfLeftDown, mouseeventfLeftUp};
    }
}

// Wheel amounts travel in the unsigned MouseData field as two's complement.
std::uint32_t wheelData(std::int64_t amount) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(amount));
}

}  // namespace

inputSystem& user32InputSystem() {
    // Loaded on first use and kept until the process ends: connection tasks may still be
    // injecting while static destructors run at exit, so the module is never unloaded.
    static user32Library* const library = new user32Library();
    return *library;
}

winInput::winInput() : winInput(user32InputSystem()) {}

winInput::winInput(inputSystem& system) : system(system) {}

rawInput winInput::keyEvent(std::uint16_t code, bool up) {
    rawInput record = keyboardRecord();
    record.K.wVk = code;
    record.K.wScan = static_cast<std::uint16_t>(system.mapVirtualKey(code));
    if (isExtendedKey(code)) record.K.dwFlags |= keyeventfExtendedKey;
    if (up) record.K.dwFlags |= keyeventfKeyUp;
    return record;
}

Error winInput::Key(std::uint16_t virtualKey, keyAct action) {
    switch (action) {
        case keyAct::down: {
            const rawInput records[] = {keyEvent(virtualKey, false)};
            return send(records);
        }
        case keyAct::up: {
            const rawInput records[] = {keyEvent(virtualKey, true)};
            return send(records);
        }
        default: {
            const rawInput records[] = {keyEvent(virtualKey, false), keyEvent(virtualKey, true)};
            return send(records);
        }
    }
}

Error winInput::Text(std::string_view utf8) {
    std::vector<rawInput> records;
    records.reserve(2 * utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        char32_t rune = decodeRune(utf8, pos);
        if (rune == invalidRune) rune = 0xFFFD;
        switch (rune) {
            case '\t':
                records.push_back(keyEvent(9, false));
                records.push_back(keyEvent(9, true));
                break;
            case '\n':
                records.push_back(keyEvent(13, false));
                records.push_back(keyEvent(13, true));
                break;
            case '\r':  // CR LF types one Enter
                break;
            default:
                appendUnicode(records, rune);
        }
    }
    return send(records);
}

Error winInput::Move(std::int64_t dx, std::int64_t dy) {
    rawInput record = mouseRecord(mouseeventfMove);
    record.M.Dx = static_cast<std::int32_t>(dx);
    record.M.Dy = static_cast<std::int32_t>(dy);
    const rawInput records[] = {record};
    return send(records);
}

Error winInput::Button(mouseButton button, keyAct action) {
    const buttonFlags flags = flagsOf(button);
    switch (action) {
        case keyAct::down: {
            const rawInput records[] = {mouseRecord(flags.down)};
            return send(records);
        }
        case keyAct::up: {
            const rawInput records[] = {mouseRecord(flags.up)};
            return send(records);
        }
        default: {
            const rawInput records[] = {mouseRecord(flags.down), mouseRecord(flags.up)};
            return send(records);
        }
    }
}

Error winInput::Wheel(std::int64_t x, std::int64_t y) {
    std::vector<rawInput> records;
    if (y != 0) records.push_back(mouseRecord(mouseeventfWheel, wheelData(y)));
    if (x != 0) records.push_back(mouseRecord(mouseeventfHWheel, wheelData(x)));
    return send(records);
}

Error winInput::send(std::span<const rawInput> records) {
    if (records.empty()) return {};
    std::lock_guard lock(mu);
    const auto count = static_cast<std::uint32_t>(records.size());
    if (system.sendInput(count, records.data()) != count) return refusedError;
    return {};
}

std::unique_ptr<Input> newPlatformInput() { return std::make_unique<winInput>(); }

}  // namespace lirvano
