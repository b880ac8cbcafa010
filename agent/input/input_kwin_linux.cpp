#include <linux/input-event-codes.h>

#include "input/input_kwin.hpp"

namespace lirvano {
namespace {

Error unknownKeyError(std::uint16_t virtualKey) {
    return Error("kode tombol virtual " + std::to_string(virtualKey) + " tidak dikenal");
}

std::uint32_t buttonCode(mouseButton button) {
    switch (button) {
        case mouseButton::right: return BTN_RIGHT;
        case mouseButton::middle: return BTN_MIDDLE;
        default: return BTN_LEFT;
    }
}

}  // namespace

Error kwinInput::withDevice(const std::function<void(fakeInputDevice&)>& operation) {
    std::lock_guard lock(mu);
    if (!device) {
        auto opened = open();
        if (!opened) return opened.error();
        device = std::move(*opened);
    }
    operation(*device);
    // Each operation waits for KWin, so a failure is reported by the operation it
    // belongs to.
    const Error sent = device->sync();
    if (!device->connected()) device.reset();
    return sent;
}

Error kwinInput::Key(std::uint16_t virtualKey, keyAct action) {
    const auto key = evdevKeyFor(virtualKey);
    if (!key) return unknownKeyError(virtualKey);
    return withDevice([&](fakeInputDevice& d) {
        if (action != keyAct::up) d.key(key->code, true);
        if (action != keyAct::down) d.key(key->code, false);
    });
}

Error kwinInput::Text(std::string_view utf8) {
    const Result<std::vector<keyStroke>> strokes = strokesForText(utf8, layout);
    if (!strokes) return strokes.error();
    return withDevice([&](fakeInputDevice& d) {
        typeStrokes(*strokes, [&d](evdevCode code, bool pressed) {
            d.key(code, pressed);
            return Error();
        });
    });
}

Error kwinInput::Button(mouseButton button, keyAct action) {
    return withDevice([&](fakeInputDevice& d) {
        if (action != keyAct::up) d.button(buttonCode(button), true);
        if (action != keyAct::down) d.button(buttonCode(button), false);
    });
}

Error kwinInput::Move(std::int64_t dx, std::int64_t dy) {
    return withDevice([&](fakeInputDevice& d) { d.motion(static_cast<double>(dx), static_cast<double>(dy)); });
}

Error kwinInput::Wheel(std::int64_t x, std::int64_t y) {
    return withDevice([&](fakeInputDevice& d) {
        // The phone's positive amounts are up and right; Wayland's vertical axis grows down.
        if (const std::int64_t vertical = wheelY.add(y)) d.wheel(wheelAxis::vertical, -vertical);
        if (const std::int64_t horizontal = wheelX.add(x)) d.wheel(wheelAxis::horizontal, horizontal);
    });
}

}  // namespace lirvano
