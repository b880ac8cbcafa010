// libwayland-client for the virtual devices; the protocol code is generated from
// protocols/*.xml at build time.
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "input/wayland_devices.hpp"
#include "virtual-keyboard-unstable-v1-client.h"
#include "wlr-virtual-pointer-unstable-v1-client.h"

namespace lirvano {
namespace {

const Error connectionLostError("koneksi ke kompositor Wayland terputus");

// wl_pointer's own scale for one wheel notch.
constexpr double axisUnitsPerNotch = 15;

struct globals {
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboards = nullptr;
    zwlr_virtual_pointer_manager_v1* pointers = nullptr;
    std::uint32_t pointersVersion = 0;
};

void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version) {
    auto& found = *static_cast<globals*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && found.seat == nullptr) {
        found.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0 &&
               found.keyboards == nullptr) {
        found.keyboards = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0 &&
               found.pointers == nullptr) {
        found.pointersVersion = std::min<std::uint32_t>(version, 2);
        found.pointers = static_cast<zwlr_virtual_pointer_manager_v1*>(wl_registry_bind(
            registry, name, &zwlr_virtual_pointer_manager_v1_interface, found.pointersVersion));
    }
}

void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

// The compositor's event time base is its own; a steady millisecond count is what a
// physical device would give too.
std::uint32_t nowMs() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

class wlrootsDevices final : public virtualDevices {
public:
    explicit wlrootsDevices(wl_display* display) : display(display) {}
    ~wlrootsDevices() override {
        if (keyboard) zwp_virtual_keyboard_v1_destroy(keyboard);
        if (pointer) zwlr_virtual_pointer_v1_destroy(pointer);
        if (found.pointers) zwlr_virtual_pointer_manager_v1_destroy(found.pointers);
        if (found.keyboards) zwp_virtual_keyboard_manager_v1_destroy(found.keyboards);
        if (found.seat) wl_seat_destroy(found.seat);
        if (registry) wl_registry_destroy(registry);
        wl_display_flush(display);
        wl_display_disconnect(display);
    }
    wlrootsDevices(const wlrootsDevices&) = delete;
    wlrootsDevices& operator=(const wlrootsDevices&) = delete;

    Error start() {
        registry = wl_display_get_registry(display);
        wl_registry_add_listener(registry, &registryListener, &found);
        if (Error err = sync()) return err;
        if (found.keyboards == nullptr || found.pointers == nullptr)
            return Error("kompositor tidak menawarkan keyboard/pointer virtual (zwp_virtual_keyboard_v1, "
                         "zwlr_virtual_pointer_v1)");
        if (found.seat == nullptr) return Error("kompositor Wayland tidak punya seat");
        keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(found.keyboards, found.seat);
        pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(found.pointers, found.seat);
        return sync();
    }

    Error keymap(const std::string& text) override {
        if (lost) return connectionLostError;
        // The compositor maps the file and reads it as a C string: the NUL belongs to it.
        const int fd = memfd_create("lirvano-keymap", MFD_CLOEXEC);
        if (fd < 0) return Error(std::string("memfd_create: ") + std::strerror(errno), errno);
        const std::size_t size = text.size() + 1;
        std::size_t written = 0;
        while (written < size) {
            const ssize_t n = write(fd, text.c_str() + written, size - written);
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        if (written == size)
            zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                           static_cast<std::uint32_t>(size));
        close(fd);  // the request carries a copy of it
        if (written != size) return Error("keymap tidak bisa ditulis ke memfd");
        return {};
    }

    void key(evdevCode code, bool press) override {
        if (!lost)
            zwp_virtual_keyboard_v1_key(keyboard, nowMs(), code,
                                        press ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    }

    void modifiers(std::uint32_t depressed, std::uint32_t locked) override {
        if (!lost) zwp_virtual_keyboard_v1_modifiers(keyboard, depressed, 0, locked, 0);
    }

    void motion(double dx, double dy) override {
        if (lost) return;
        zwlr_virtual_pointer_v1_motion(pointer, nowMs(), wl_fixed_from_double(dx), wl_fixed_from_double(dy));
        zwlr_virtual_pointer_v1_frame(pointer);
    }

    void button(std::uint32_t code, bool press) override {
        if (lost) return;
        zwlr_virtual_pointer_v1_button(pointer, nowMs(), code,
                                       press ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
        zwlr_virtual_pointer_v1_frame(pointer);
    }

    void wheel(wheelAxis axis, std::int64_t notches) override {
        if (lost) return;
        const auto wlAxis = static_cast<std::uint32_t>(axis);
        const wl_fixed_t value = wl_fixed_from_double(axisUnitsPerNotch * static_cast<double>(notches));
        if (found.pointersVersion >= 2) {
            zwlr_virtual_pointer_v1_axis_source(pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
            zwlr_virtual_pointer_v1_axis_discrete(pointer, nowMs(), wlAxis, value, static_cast<std::int32_t>(notches));
        } else {
            zwlr_virtual_pointer_v1_axis(pointer, nowMs(), wlAxis, value);
        }
        zwlr_virtual_pointer_v1_frame(pointer);
    }

    Error sync() override {
        if (!lost && wl_display_roundtrip(display) >= 0) return {};
        lost = true;
        return refusalOrLoss();
    }

    bool connected() const override { return !lost; }

private:
    Error refusalOrLoss() {
        const wl_interface* interface = nullptr;
        std::uint32_t id = 0;
        const std::uint32_t code = wl_display_get_protocol_error(display, &interface, &id);
        if (interface == nullptr) return connectionLostError;
        return Error("kompositor Wayland menolak input: " + std::string(interface->name) + " galat " +
                         std::to_string(code),
                     code);
    }

    wl_display* display;
    wl_registry* registry = nullptr;
    globals found;
    zwp_virtual_keyboard_v1* keyboard = nullptr;
    zwlr_virtual_pointer_v1* pointer = nullptr;
    bool lost = false;  // the connection is gone or in error; nothing more is sent
};

}  // namespace

Result<std::unique_ptr<virtualDevices>> openWlrootsDevices() {
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) return Error("tidak bisa terhubung ke kompositor Wayland (WAYLAND_DISPLAY)");
    auto devices = std::make_unique<wlrootsDevices>(display);
    if (Error err = devices->start()) return err;
    return std::unique_ptr<virtualDevices>(std::move(devices));
}

}  // namespace lirvano
