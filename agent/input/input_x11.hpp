// Injection on Linux: keys, text, clicks, pointer motion and wheel for an X11 session,
// through the XTest extension. The X calls sit behind `x11Display`, so the mapping from
// virtual-key codes, the typing of text and the wheel arithmetic work without a display.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "text/error.hpp"
#include "input/input.hpp"
#include "system/owner_check.hpp"
#include "input/session_lock.hpp"

namespace lirvano {

using x11Keysym = std::uint32_t;
using x11Keycode = std::uint8_t;  // 0 means none; real codes are 8 to 255

// The keysyms a virtual-key code of the key table stands for, most fitting first (AltRight
// is Alt_R on some layouts and AltGr on others). Empty for a code outside the table.
std::span<const x11Keysym> keysymsForVirtualKey(std::uint16_t virtualKey);

// The keysym that types one code point: Latin-1 characters have their own keysyms, all
// others the Unicode form 0x01000000 + code point.
x11Keysym keysymForRune(char32_t rune);

// The X connection with the few requests the injector makes. Requests are queued until
// `sync`.
class x11Display {
public:
    virtual ~x11Display() = default;
    // The keycode that has this keysym in the current keyboard map; 0 when none has.
    virtual x11Keycode keycodeFor(x11Keysym sym) = 0;
    // Keycodes of the server's range that carry no keysym at all: free to remap.
    virtual std::vector<x11Keycode> spareKeycodes() = 0;
    // Gives a spare keycode this keysym on both shift levels, so Shift does not change it.
    virtual void remap(x11Keycode code, x11Keysym sym) = 0;
    virtual void key(x11Keycode code, bool press) = 0;
    virtual void button(unsigned button, bool press) = 0;
    virtual void motion(int dx, int dy) = 0;
    // Waits until the server has handled every request so far; gives the first request it
    // refused since the last sync.
    virtual Error sync() = 0;
    // False once the connection is gone: it cannot come back, a new one must be opened.
    virtual bool connected() const = 0;
};

using x11OpenFunc = std::function<Result<std::unique_ptr<x11Display>>()>;

// Opens the session's display (XOpenDisplay of the default one) and checks for XTest.
Result<std::unique_ptr<x11Display>> openX11Display();

// Wheel amounts of 120 per notch: X has no finer wheel than one button click, so what does
// not fill a notch is kept and added to the next amount on the same axis.
class wheelAccumulator {
public:
    // The notches to send now (positive: up or right), at most `maxNotches` either way.
    std::int64_t add(std::int64_t amount);
    std::int64_t rest() const { return remainder; }

    static constexpr std::int64_t unitsPerNotch = 120;
    static constexpr std::int64_t maxNotches = 20;

private:
    std::int64_t remainder = 0;  // always less than one notch either way
};

class x11Input final : public Input {
public:
    explicit x11Input(x11OpenFunc open = openX11Display, runProgramFunc run = runProgram)
        : open(std::move(open)), run(std::move(run)) {}

    Error Button(mouseButton button, keyAct action) override;
    Error Key(std::uint16_t virtualKey, keyAct action) override;
    Error Move(std::int64_t dx, std::int64_t dy) override;
    Error Text(std::string_view utf8) override;
    Error Wheel(std::int64_t x, std::int64_t y) override;
    // Through the session's screensaver (session_lock.hpp), not X11.
    Error Lock() override;

private:
    // Runs one operation on the display, opening it first when needed; a lost connection is
    // dropped so that the next operation connects afresh.
    Error withDisplay(const std::function<Error(x11Display&)>& operation);
    void forgetDisplay();

    Result<x11Keycode> keycodeForKey(x11Display& display, std::uint16_t virtualKey);
    Result<x11Keycode> spareFor(x11Display& display, x11Keysym sym);
    void tap(x11Display& display, x11Keycode code);

    x11OpenFunc open;
    runProgramFunc run;  // starts the session's lock programs
    // Every operation comes from the injector thread, one at a time: everything below is
    // its alone.
    threadOwner injectorThread;
    std::unique_ptr<x11Display> display;
    std::vector<x11Keycode> spares;             // remappable keycodes, least recently used first
    std::map<x11Keycode, x11Keysym> spareSyms;  // what each spare keycode types now
    std::map<std::uint16_t, x11Keycode> heldKeys;  // virtual key -> keycode it went down on
    std::vector<x11Keycode> usedInOperation;       // spares typed with since the last pause
    wheelAccumulator wheelX, wheelY;
};

}  // namespace lirvano
