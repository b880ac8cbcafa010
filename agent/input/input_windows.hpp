// The Windows injector: each Input call becomes one SendInput call with INPUT records.
// The record layout is written out here with fixed-width types (and checked against
// <windows.h> in the .cpp), so that tests can build and inspect records through the
// inputSystem seam without the OS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "input/input.hpp"
#include "system/owner_check.hpp"

namespace lirvano {

// MOUSEINPUT, at offset 8 of a 64-bit INPUT record.
struct mouseInput {
    std::int32_t Dx = 0;
    std::int32_t Dy = 0;
    std::uint32_t MouseData = 0;  // a signed wheel amount in two's complement
    std::uint32_t Flags = 0;
    std::uint32_t Time = 0;
    std::uint32_t padding = 0;
    std::uint64_t ExtraInfo = 0;
};

// KEYBDINPUT, at offset 8, followed by the rest of the union (MOUSEINPUT is larger).
struct keybdInput {
    std::uint16_t wVk = 0;
    std::uint16_t wScan = 0;  // scan code, or a UTF-16 unit with KEYEVENTF_UNICODE
    std::uint32_t dwFlags = 0;
    std::uint32_t time = 0;
    std::uint32_t padding = 0;
    std::uint64_t dwExtraInfo = 0;
    std::uint64_t unused = 0;
};

// One INPUT record of SendInput on 64-bit Windows: 40 bytes, no implicit padding.
struct rawInput {
    std::uint32_t Type = 0;
    std::uint32_t padding = 0;
    union {
        mouseInput M;
        keybdInput K;
    };

    rawInput() : M() {}
};

static_assert(sizeof(mouseInput) == 32 && sizeof(keybdInput) == 32);
static_assert(sizeof(rawInput) == 40 && alignof(rawInput) == 8);
static_assert(offsetof(rawInput, Type) == 0 && offsetof(rawInput, M) == 8 && offsetof(rawInput, K) == 8);
static_assert(offsetof(mouseInput, Dx) == 0 && offsetof(mouseInput, Dy) == 4 &&
              offsetof(mouseInput, MouseData) == 8 && offsetof(mouseInput, Flags) == 12 &&
              offsetof(mouseInput, Time) == 16 && offsetof(mouseInput, ExtraInfo) == 24);
static_assert(offsetof(keybdInput, wVk) == 0 && offsetof(keybdInput, wScan) == 2 &&
              offsetof(keybdInput, dwFlags) == 4 && offsetof(keybdInput, time) == 8 &&
              offsetof(keybdInput, dwExtraInfo) == 16 && offsetof(keybdInput, unused) == 24);

inline constexpr std::uint32_t inputMouse = 0;     // INPUT_MOUSE
inline constexpr std::uint32_t inputKeyboard = 1;  // INPUT_KEYBOARD

inline constexpr std::uint32_t keyeventfExtendedKey = 0x1;
inline constexpr std::uint32_t keyeventfKeyUp = 0x2;
inline constexpr std::uint32_t keyeventfUnicode = 0x4;

inline constexpr std::uint32_t mouseeventfMove = 0x1;
inline constexpr std::uint32_t mouseeventfLeftDown = 0x2;
inline constexpr std::uint32_t mouseeventfLeftUp = 0x4;
inline constexpr std::uint32_t mouseeventfRightDown = 0x8;
inline constexpr std::uint32_t mouseeventfRightUp = 0x10;
inline constexpr std::uint32_t mouseeventfMiddleDown = 0x20;
inline constexpr std::uint32_t mouseeventfMiddleUp = 0x40;
inline constexpr std::uint32_t mouseeventfWheel = 0x800;
inline constexpr std::uint32_t mouseeventfHWheel = 0x1000;

// The Windows functions the injector needs; tests substitute a recording fake.
struct windowIntegrityReading {
    std::optional<std::uint32_t> level;
    // OpenProcess or OpenProcessToken said access denied: on a standard user's PC the
    // process runs as another account (an administrator's, elevated), whose level cannot
    // be read at all.
    bool accessRefused = false;
};

class inputSystem {
public:
    virtual ~inputSystem() = default;
    // SendInput(count, records, 40): the number of records inserted into the input stream.
    virtual std::uint32_t sendInput(std::uint32_t count, const rawInput* records) = 0;
    // MapVirtualKeyW(code, MAPVK_VK_TO_VSC): the scan code, 0 when there is none.
    virtual std::uint32_t mapVirtualKey(std::uint32_t code) = 0;
    // GetForegroundWindow: 0 when there is none (while the foreground changes hands).
    virtual std::uintptr_t foregroundWindow() = 0;
    // The mandatory integrity level (the RID: 0x2000 medium, 0x3000 high, ...) of the
    // process that owns the window, or of the agent's own process; none when unreadable.
    // A window's reading also tells whether Windows refused to open its process or token.
    virtual windowIntegrityReading windowIntegrity(std::uintptr_t window) = 0;
    virtual std::optional<std::uint32_t> ownIntegrity() = 0;
    // LockWorkStation: false when Windows did not start locking (the call only asks; the
    // lock screen follows by itself).
    virtual bool lockWorkStation() = 0;
};

// The real user32 and advapi32 functions.
inputSystem& user32InputSystem();

class winInput final : public Input {
public:
    winInput();  // injects through user32
    explicit winInput(inputSystem& system);

    Error Button(mouseButton button, keyAct action) override;
    Error Key(std::uint16_t virtualKey, keyAct action) override;
    Error Move(std::int64_t dx, std::int64_t dy) override;
    Error Text(std::string_view utf8) override;
    Error Wheel(std::int64_t x, std::int64_t y) override;
    Error Lock() override;

    rawInput keyEvent(std::uint16_t code, bool up);
    // One SendInput call for a whole operation, so that its records (a tap's down and up,
    // a whole text) are never interleaved with input from elsewhere.
    Error send(std::span<const rawInput> records);

private:
    // SendInput counts input into a window of a higher integrity level (an elevated program:
    // Task Manager, an administrator's terminal, an installer) as inserted, although Windows
    // drops it (User Interface Privilege Isolation). Such a foreground window is refused
    // here instead; the verdict is kept while the same window stays in front. A window
    // whose process the agent may not even open counts as elevated while the agent is not.
    Error foregroundRefusal();

    inputSystem& system;
    // Every call comes from the injector thread, one operation at a time: the fields below
    // and the SendInput calls are its alone.
    threadOwner injectorThread;
    std::optional<std::optional<std::uint32_t>> ownLevel;  // read once
    std::uintptr_t checkedWindow = 0;
    Error checkedWindowRefusal;
    // Wheel amounts short of a whole notch, per axis (the injector thread's).
    std::int64_t gatheredWheelX = 0;
    std::int64_t gatheredWheelY = 0;
};

}  // namespace lirvano
