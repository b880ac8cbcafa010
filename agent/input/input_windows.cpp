/*
 * Keys, text, pointer motion, clicks and wheel amounts become keyboard and mouse records that are
 * injected through SendInput. Each of these operations builds its full record list first and
 * passes it to `send` once, where the foreground window is examined before anything is injected.
 * Locking takes a separate route and builds no records. Windows is reached through `inputSystem`,
 * so record building and the foreground verdict work the same on whichever implementation the
 * constructor was given. The wheel remainders, the agent's own integrity level and the last
 * window's verdict survive between operations, so the operations have to stay on one thread.
 */
#include "input/input_windows.hpp"

#include <type_traits>
#include <vector>

#include <windows.h>

#include "input/input_platform.hpp"
#include "input/keys.hpp"
#include "text/utf8.hpp"

namespace lirvano {

// rawInput must be byte for byte what SendInput reads as INPUT.
static_assert(sizeof(rawInput) == sizeof(INPUT));
// `sendInput` below reinterprets these records as INPUT without converting them, so the type must
// be plain bytes with a predictable layout. Equal sizes alone would not notice two swapped fields,
// hence the offset checks that follow.
static_assert(std::is_standard_layout_v<rawInput> && std::is_trivially_copyable_v<rawInput>);
static_assert(offsetof(INPUT, mi) == offsetof(rawInput, M) && offsetof(INPUT, ki) == offsetof(rawInput, K));
static_assert(sizeof(MOUSEINPUT) == sizeof(mouseInput));
static_assert(offsetof(MOUSEINPUT, dx) == offsetof(mouseInput, Dx) &&
              offsetof(MOUSEINPUT, dy) == offsetof(mouseInput, Dy) &&
              offsetof(MOUSEINPUT, mouseData) == offsetof(mouseInput, MouseData) &&
              offsetof(MOUSEINPUT, dwFlags) == offsetof(mouseInput, Flags) &&
              offsetof(MOUSEINPUT, time) == offsetof(mouseInput, Time) &&
              offsetof(MOUSEINPUT, dwExtraInfo) == offsetof(mouseInput, ExtraInfo));
// There is no size comparison for this pair: `keybdInput` is padded with `unused` to fill the
// union, 32 bytes against the 24 of a 64-bit KEYBDINPUT.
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

// A foreground window of another account's process, which on a standard user's PC is an
// administrator's elevated one: SendInput would drop the input without a word.
const Error otherAccountError("Jendela administrator aktif \u2014 klik jendela lain di komputer");

// At or above this level the agent counts as elevated, and a refused process open is no longer
// taken as a sign of an administrator's window.
constexpr std::uint32_t highIntegrity = 0x3000;

// The integrity level of a process token: the last sub-authority of its mandatory label.
std::optional<std::uint32_t> tokenIntegrity(HANDLE token) {
    // The first call passes no buffer and is expected to fail; it only reports the size needed.
    // The label's SID lies inside that buffer, so the level is copied out before the buffer goes
    // away.
    DWORD size = 0;
    GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), size, &size)) return std::nullopt;
    PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer.data())->Label.Sid;
    const UCHAR count = *GetSidSubAuthorityCount(sid);
    // Without this check, `count - 1` would ask for a sub-authority that does not exist.
    if (count == 0) return std::nullopt;
    return *GetSidSubAuthority(sid, count - 1);
}

// Only a denied open sets `accessRefused`. A token that opens but whose level cannot be read gives
// no level and no refusal, which `foregroundRefusal` lets through.
windowIntegrityReading processIntegrity(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {std::nullopt, GetLastError() == ERROR_ACCESS_DENIED};
    std::optional<std::uint32_t> level = tokenIntegrity(token);
    CloseHandle(token);
    return {level, false};
}

// user32 is imported like any other system library: it is one of the KnownDLLs, which
// Windows loads only from the system directory.
class user32Functions final : public inputSystem {
public:
    std::uint32_t sendInput(std::uint32_t count, const rawInput* records) override {
        // SendInput takes a non-const pointer, hence the const_cast; the layout assertions at the
        // top are what this reinterpretation relies on.
        auto* inputs = reinterpret_cast<INPUT*>(const_cast<rawInput*>(records));
        return SendInput(count, inputs, static_cast<int>(sizeof(INPUT)));
    }
    std::uint32_t mapVirtualKey(std::uint32_t code) override { return MapVirtualKeyW(code, MAPVK_VK_TO_VSC); }
    std::uintptr_t foregroundWindow() override { return reinterpret_cast<std::uintptr_t>(GetForegroundWindow()); }
    windowIntegrityReading windowIntegrity(std::uintptr_t window) override {
        DWORD pid = 0;
        GetWindowThreadProcessId(reinterpret_cast<HWND>(window), &pid);
        // The window may have vanished since it was looked up. The empty reading makes
        // `foregroundRefusal` raise no objection.
        if (pid == 0) return {};
        // The limited right is enough here and is granted for many elevated processes where full
        // query access is denied, so their level can be compared instead of guessed from a
        // refusal.
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (process == nullptr) return {std::nullopt, GetLastError() == ERROR_ACCESS_DENIED};
        windowIntegrityReading reading = processIntegrity(process);
        CloseHandle(process);
        return reading;
    }
    std::optional<std::uint32_t> ownIntegrity() override { return processIntegrity(GetCurrentProcess()).level; }
    bool lockWorkStation() override { return LockWorkStation() != 0; }
};

rawInput keyboardRecord() {
    rawInput record;
    record.Type = inputKeyboard;
    // The constructor of `rawInput` makes `M` the active union member; assigning a whole
    // `keybdInput` switches to `K` before its fields are written one by one.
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
    // `wVk` stays 0, as KEYEVENTF_UNICODE requires: the character travels in `wScan` and does not
    // depend on the keyboard layout.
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
    // Code points above U+FFFF need a surrogate pair, each half with its own down and up. U+1F600
    // gives offset 0xF600, so the units are 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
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
    // Narrowing to 32 signed bits first keeps the sign: -120 becomes 0xFFFFFF88.
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(amount));
}

}  // namespace

inputSystem& user32InputSystem() {
    // Created on first use and kept until the program ends, so the reference a `winInput` holds
    // stays valid.
    static user32Functions functions;
    return functions;
}

winInput::winInput() : winInput(user32InputSystem()) {}

// The system is held by reference and not owned; it must outlive this object.
winInput::winInput(inputSystem& system) : system(system) {}

rawInput winInput::keyEvent(std::uint16_t code, bool up) {
    rawInput record = keyboardRecord();
    record.K.wVk = code;
    // The scan code is filled in as well for programs that read it instead of the virtual key.
    // This mapping does not mark extended keys, so the flag on the next line tells apart keys that
    // share a scan code.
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
    // Enough for the worst case: a one-byte character makes two records, while a four-byte one
    // makes four against eight reserved.
    records.reserve(2 * utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        char32_t rune = decodeRune(utf8, pos);
        // Malformed input shows up as a replacement character instead of disappearing silently.
        if (rune == invalidRune) rune = 0xFFFD;
        switch (rune) {
            case '\t':
                // Tab and, below, Enter go out as real key presses (virtual keys 9 and 13), so
                // programs react to them as keys, for instance by moving the focus.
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
    // Without MOUSEEVENTF_ABSOLUTE these are relative steps, not screen coordinates.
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

// Many programs act only on whole notches of WHEEL_DELTA (120) and drop a smaller amount
// altogether, so the phone's fine steps are gathered per axis and go out as whole notches.
std::int64_t wholeNotches(std::int64_t& gathered, std::int64_t amount) {
    constexpr std::int64_t notch = 120;
    // With 100 and then 50 on one axis, the first call returns 0 and keeps 100; the second reaches
    // 150, returns 120 and keeps 30. With -150 gathered it returns -120 and keeps -30.
    gathered += amount;
    const std::int64_t whole = gathered / notch * notch;  // toward zero, so the sign is kept
    gathered -= whole;
    return whole;
}

Error winInput::Wheel(std::int64_t x, std::int64_t y) {
    std::vector<rawInput> records;
    // Positive already means up and right for Windows too, so neither sign is flipped. When
    // neither axis fills a notch the list stays empty and `send` reports success.
    if (const std::int64_t v = wholeNotches(gatheredWheelY, y); v != 0) {
        records.push_back(mouseRecord(mouseeventfWheel, wheelData(v)));
    }
    if (const std::int64_t h = wholeNotches(gatheredWheelX, x); h != 0) {
        records.push_back(mouseRecord(mouseeventfHWheel, wheelData(h)));
    }
    return send(records);
}

// Locking is no input: no window receives it, so the integrity check of `send` does not
// apply. It comes from the injector thread like every operation, so a lock falls between
// two whole ones.
Error winInput::Lock() {
    injectorThread.check();
    if (!system.lockWorkStation()) return Error("Windows menolak mengunci PC");
    return {};
}

Error winInput::send(std::span<const rawInput> records) {
    // An empty text, or wheel steps that fill no notch, succeed here without looking at the
    // foreground window.
    if (records.empty()) return {};
    injectorThread.check();
    if (Error refusal = foregroundRefusal()) return refusal;
    const auto count = static_cast<std::uint32_t>(records.size());
    // A short count is reported as a failure of the whole operation, though the records already
    // inserted are not taken back.
    if (system.sendInput(count, records.data()) != count) return refusedError;
    return {};
}

Error winInput::foregroundRefusal() {
    const std::uintptr_t window = system.foregroundWindow();
    if (window == 0) return {};  // nothing to compare with: SendInput decides
    // `checkedWindow` starts at 0, which the line above has already ruled out, so the first real
    // window is always examined.
    if (window == checkedWindow) return checkedWindowRefusal;
    // The outer optional records that the level was asked for, the inner one whether it could be
    // read, so a failed reading is not repeated.
    if (!ownLevel) ownLevel = system.ownIntegrity();
    const windowIntegrityReading theirs = system.windowIntegrity(window);
    checkedWindow = window;
    const std::optional<std::uint32_t> own = *ownLevel;
    // An agent at 0x2000 is refused a window at 0x3000 but not one at 0x2000. If either level is
    // unknown, this comparison refuses nothing.
    if (own && theirs.level && *theirs.level > *own) {
        checkedWindowRefusal = refusedError;
    } else if (own && *own < highIntegrity && theirs.accessRefused) {
        checkedWindowRefusal = otherAccountError;
    } else {
        // Clears the verdict of the previous window, which would otherwise be returned for this
        // one.
        checkedWindowRefusal = {};
    }
    return checkedWindowRefusal;
}

std::unique_ptr<Input> newPlatformInput() { return std::make_unique<winInput>(); }

}  // namespace lirvano
