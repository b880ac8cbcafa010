#include <cstring>
#include <vector>

#include "input/input_uinput.hpp"

namespace lirvano {
namespace {

Error kernelError(const char* what, int negativeErrno) {
    return Error(std::string(what) + ": " + std::strerror(-negativeErrno), -negativeErrno);
}

Error unknownKeyError(std::uint16_t virtualKey) {
    return Error("kode tombol virtual " + std::to_string(virtualKey) + " tidak dikenal");
}

std::uint16_t buttonCode(mouseButton button) {
    switch (button) {
        case mouseButton::right: return BTN_RIGHT;
        case mouseButton::middle: return BTN_MIDDLE;
        default: return BTN_LEFT;
    }
}

// What the device announces: every key code an X11 client can see (text takes whichever
// keys the layout has its characters on, the key table's are among them), three buttons,
// relative motion and both wheels (with the high-resolution axes, which carry the same
// notches in 120ths). The kernel drops events of keys a device did not announce.
std::vector<std::uint16_t> announcedKeys() {
    std::vector<std::uint16_t> keys = {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE};
    for (std::uint16_t code = KEY_ESC; code < 248; ++code) keys.push_back(code);
    return keys;
}

constexpr std::uint16_t announcedAxes[] = {REL_X, REL_Y, REL_WHEEL, REL_HWHEEL, REL_WHEEL_HI_RES, REL_HWHEEL_HI_RES};

}  // namespace

Error uinputWritable(uinputKernel& kernel) {
    const int fd = kernel.openDevice();
    if (fd < 0) return Error("/dev/uinput tidak bisa ditulis (" + std::string(std::strerror(-fd)) + ")", -fd);
    kernel.closeDevice(fd);
    return {};
}

uinputInput::~uinputInput() {
    std::lock_guard lock(mu);
    destroy();
}

Error uinputInput::create() {
    const int opened = kernel->openDevice();
    if (opened < 0) return Error("/dev/uinput tidak bisa ditulis (" + std::string(std::strerror(-opened)) + ")", -opened);
    fd = opened;
    const auto fail = [this](const char* what, int result) {
        destroy();
        return kernelError(what, result);
    };
    for (const int type : {EV_KEY, EV_REL, EV_SYN}) {
        if (const int r = kernel->control(fd, UI_SET_EVBIT, type); r < 0) return fail("UI_SET_EVBIT", r);
    }
    for (const std::uint16_t code : announcedKeys()) {
        if (const int r = kernel->control(fd, UI_SET_KEYBIT, code); r < 0) return fail("UI_SET_KEYBIT", r);
    }
    for (const std::uint16_t axis : announcedAxes) {
        if (const int r = kernel->control(fd, UI_SET_RELBIT, axis); r < 0) return fail("UI_SET_RELBIT", r);
    }
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    setup.id.vendor = 0x1209;  // pid.codes, for open projects
    setup.id.product = 0x4c56;
    setup.id.version = 1;
    std::strncpy(setup.name, "Lirvano keyboard and touchpad", UINPUT_MAX_NAME_SIZE - 1);
    if (const int r = kernel->setup(fd, setup); r < 0) return fail("UI_DEV_SETUP", r);
    if (const int r = kernel->control(fd, UI_DEV_CREATE, 0); r < 0) return fail("UI_DEV_CREATE", r);
    kernel->waitForDesktop();
    return {};
}

void uinputInput::destroy() {
    if (fd < 0) return;
    kernel->control(fd, UI_DEV_DESTROY, 0);
    kernel->closeDevice(fd);
    fd = -1;
}

Error uinputInput::withDevice(const std::function<Error()>& operation) {
    std::lock_guard lock(mu);
    if (fd < 0) {
        if (Error err = create()) return err;
    }
    Error err = operation();
    if (err && err.code() != 0) destroy();  // the kernel refused a write
    return err;
}

Error uinputInput::emit(std::uint16_t type, std::uint16_t code, std::int32_t value) {
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    if (const int r = kernel->send(fd, event); r < 0) return kernelError("menulis ke /dev/uinput", r);
    return {};
}

Error uinputInput::key(evdevCode code, keyAct action) {
    // Each press and release is a report of its own, as a keyboard sends them.
    for (const int value : {1, 0}) {
        if ((value == 1 && action == keyAct::up) || (value == 0 && action == keyAct::down)) continue;
        if (Error err = emit(EV_KEY, code, value)) return err;
        if (Error err = emit(EV_SYN, SYN_REPORT, 0)) return err;
    }
    return {};
}

Error uinputInput::Key(std::uint16_t virtualKey, keyAct action) {
    const auto found = evdevKeyFor(virtualKey);
    if (!found) return unknownKeyError(virtualKey);
    return withDevice([&] { return key(found->code, action); });
}

Error uinputInput::Text(std::string_view utf8) {
    const Result<std::vector<keyStroke>> strokes = strokesForText(utf8, layout);
    if (!strokes) return strokes.error();
    return withDevice([&] {
        return typeStrokes(*strokes, [this](evdevCode code, bool pressed) {
            return key(code, pressed ? keyAct::down : keyAct::up);
        });
    });
}

Error uinputInput::Button(mouseButton button, keyAct action) {
    return withDevice([&] { return key(buttonCode(button), action); });
}

Error uinputInput::Move(std::int64_t dx, std::int64_t dy) {
    return withDevice([&]() -> Error {
        if (Error err = emit(EV_REL, REL_X, static_cast<std::int32_t>(dx))) return err;
        if (Error err = emit(EV_REL, REL_Y, static_cast<std::int32_t>(dy))) return err;
        return emit(EV_SYN, SYN_REPORT, 0);
    });
}

Error uinputInput::Wheel(std::int64_t x, std::int64_t y) {
    return withDevice([&]() -> Error {
        // The kernel's wheel, like the phone's amounts, is positive up and right.
        const auto vertical = static_cast<std::int32_t>(wheelY.add(y));
        const auto horizontal = static_cast<std::int32_t>(wheelX.add(x));
        if (vertical == 0 && horizontal == 0) return {};
        if (vertical != 0) {
            if (Error err = emit(EV_REL, REL_WHEEL, vertical)) return err;
            if (Error err = emit(EV_REL, REL_WHEEL_HI_RES, vertical * 120)) return err;
        }
        if (horizontal != 0) {
            if (Error err = emit(EV_REL, REL_HWHEEL, horizontal)) return err;
            if (Error err = emit(EV_REL, REL_HWHEEL_HI_RES, horizontal * 120)) return err;
        }
        return emit(EV_SYN, SYN_REPORT, 0);
    });
}

}  // namespace lirvano
