#include <algorithm>
#include <chrono>
#include <thread>

#include "input/input_x11.hpp"
#include "input/keys.hpp"
#include "text/utf8.hpp"

namespace lirvano {
namespace {

Error unknownKeyError(std::uint16_t virtualKey) {
    return Error("kode tombol virtual " + std::to_string(virtualKey) + " tidak dikenal");
}

const Error noSpareKeycodeError("keymap X11 tidak punya keycode kosong untuk karakter ini");

// X has buttons 4 and 5 for the vertical wheel (up, down) and 6 and 7 for the horizontal
// one (left, right).
constexpr unsigned wheelUp = 4, wheelDown = 5, wheelLeft = 6, wheelRight = 7;

unsigned x11ButtonFor(mouseButton button) {
    switch (button) {
        case mouseButton::right: return 3;
        case mouseButton::middle: return 2;
        default: return 1;
    }
}

void click(x11Display& display, unsigned button, keyAct action) {
    if (action != keyAct::up) display.button(button, true);
    if (action != keyAct::down) display.button(button, false);
}

void clickTimes(x11Display& display, unsigned button, std::int64_t times) {
    for (std::int64_t i = 0; i < times; ++i) click(display, button, keyAct::tap);
}

int clampToMotion(std::int64_t delta) {
    // XTest carries a motion as 16-bit coordinates.
    return static_cast<int>(std::clamp<std::int64_t>(delta, -32767, 32767));
}

}  // namespace

std::span<const x11Keysym> keysymsForVirtualKey(std::uint16_t virtualKey) {
    const keyRow* row = keyByVirtualKey(virtualKey);
    if (!row) return {};
    const auto used = std::find(row->keysyms.begin(), row->keysyms.end(), 0u) - row->keysyms.begin();
    return {row->keysyms.data(), static_cast<std::size_t>(used)};
}

x11Keysym keysymForRune(char32_t rune) {
    const bool latin1 = (rune >= 0x20 && rune <= 0x7E) || (rune >= 0xA0 && rune <= 0xFF);
    return latin1 ? static_cast<x11Keysym>(rune) : 0x01000000u | static_cast<x11Keysym>(rune);
}

std::int64_t wheelAccumulator::add(std::int64_t amount) {
    // Bounded first, so that neither the sum nor the number of clicks can run away.
    constexpr std::int64_t limit = maxNotches * unitsPerNotch;
    const std::int64_t total = remainder + std::clamp(amount, -limit, limit);
    const std::int64_t notches = total / unitsPerNotch;  // toward zero: the rest keeps its sign
    remainder = total - notches * unitsPerNotch;
    return std::clamp(notches, -maxNotches, maxNotches);
}

Error x11Input::withDisplay(const std::function<Error(x11Display&)>& operation) {
    injectorThread.check();
    if (!display) {
        auto opened = open();
        if (!opened) return opened.error();
        display = std::move(*opened);
        spares = display->spareKeycodes();
    }
    usedInOperation.clear();
    const Error err = operation(*display);
    // Each operation waits for the server, so a refusal is reported by the operation it
    // belongs to and the events are in the input stream when it returns.
    const Error sent = display->sync();
    if (!display->connected()) forgetDisplay();
    return sent ? sent : err;
}

void x11Input::forgetDisplay() {
    display.reset();
    spares.clear();
    spareSyms.clear();
    heldKeys.clear();
}

Result<x11Keycode> x11Input::keycodeForKey(x11Display& display, std::uint16_t virtualKey) {
    const auto syms = keysymsForVirtualKey(virtualKey);
    if (syms.empty()) return unknownKeyError(virtualKey);
    for (const x11Keysym sym : syms) {
        if (const x11Keycode code = display.keycodeFor(sym)) return code;
    }
    // A key the layout lacks (media keys on a bare keymap) still reaches the applications.
    return spareFor(display, syms.front());
}

Result<x11Keycode> x11Input::spareFor(x11Display& display, x11Keysym sym) {
    const auto mostRecent = [this](std::vector<x11Keycode>::iterator at) {
        std::rotate(at, at + 1, spares.end());
        return spares.back();
    };
    for (auto at = spares.begin(); at != spares.end(); ++at) {
        const auto current = spareSyms.find(*at);
        if (current != spareSyms.end() && current->second == sym) return mostRecent(at);
    }
    const auto isHeld = [this](x11Keycode code) {
        return std::any_of(heldKeys.begin(), heldKeys.end(),
                           [code](const auto& held) { return held.second == code; });
    };
    const auto free = std::find_if(spares.begin(), spares.end(),
                                   [&](x11Keycode code) { return !isHeld(code); });
    if (free == spares.end()) return noSpareKeycodeError;
    // A keycode this text already typed with: an application still reading those events
    // would see them with the new keysym, so give it a moment before the change. One pause
    // covers every keycode used so far, so a long text pauses once per round of spares.
    if (std::find(usedInOperation.begin(), usedInOperation.end(), *free) != usedInOperation.end()) {
        if (Error err = display.sync()) return err;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        usedInOperation.clear();
    }
    display.remap(*free, sym);
    spareSyms[*free] = sym;
    return mostRecent(free);
}

void x11Input::tap(x11Display& display, x11Keycode code) {
    display.key(code, true);
    display.key(code, false);
}

Error x11Input::Key(std::uint16_t virtualKey, keyAct action) {
    return withDisplay([&](x11Display& display) -> Error {
        // A key goes up on the keycode it went down on, whatever the map says by then.
        const auto held = heldKeys.find(virtualKey);
        if (action == keyAct::up && held != heldKeys.end()) {
            const x11Keycode code = held->second;
            heldKeys.erase(held);
            display.key(code, false);
            return {};
        }
        const auto code = keycodeForKey(display, virtualKey);
        if (!code) return code.error();
        if (action == keyAct::down) {
            heldKeys[virtualKey] = *code;
            display.key(*code, true);
        } else if (action == keyAct::up) {
            display.key(*code, false);
        } else {
            tap(display, *code);
        }
        return {};
    });
}

Error x11Input::Text(std::string_view utf8) {
    return withDisplay([&](x11Display& display) -> Error {
        std::size_t pos = 0;
        while (pos < utf8.size()) {
            const char32_t rune = decodeRune(utf8, pos);
            if (rune == U'\r' || rune == invalidRune) continue;  // CR LF gives one Return
            Result<x11Keycode> code = x11Keycode{0};
            if (rune == U'\t')
                code = keycodeForKey(display, 9);
            else if (rune == U'\n')
                code = keycodeForKey(display, 13);
            else
                code = spareFor(display, keysymForRune(rune));
            if (!code) return code.error();
            tap(display, *code);
            usedInOperation.push_back(*code);
        }
        return {};
    });
}

Error x11Input::Button(mouseButton button, keyAct action) {
    return withDisplay([&](x11Display& display) -> Error {
        click(display, x11ButtonFor(button), action);
        return {};
    });
}

Error x11Input::Move(std::int64_t dx, std::int64_t dy) {
    return withDisplay([&](x11Display& display) -> Error {
        display.motion(clampToMotion(dx), clampToMotion(dy));
        return {};
    });
}

Error x11Input::Lock() { return lockSession(run); }

Error x11Input::Wheel(std::int64_t x, std::int64_t y) {
    return withDisplay([&](x11Display& display) -> Error {
        const std::int64_t vertical = wheelY.add(y);
        const std::int64_t horizontal = wheelX.add(x);
        clickTimes(display, vertical > 0 ? wheelUp : wheelDown, std::abs(vertical));
        clickTimes(display, horizontal > 0 ? wheelRight : wheelLeft, std::abs(horizontal));
        return {};
    });
}

}  // namespace lirvano
