// libwayland-client for KWin's fake input; the protocol code is generated at build time
// from plasma-wayland-protocols' fake-input.xml.
#include <wayland-client.h>

#include <cstring>

#include "fake-input-client.h"
#include "input/input_kwin.hpp"

namespace lirvano {
namespace {

const Error connectionLostError("koneksi ke kompositor Wayland terputus");

// Keys came with version 4.
constexpr std::uint32_t keyboardVersion = 4;
// wl_pointer's own scale for one wheel notch.
constexpr double axisUnitsPerNotch = 15;

struct fakeInputGlobal {
    org_kde_kwin_fake_input* input = nullptr;
    std::uint32_t version = 0;
};

void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
    auto& found = *static_cast<fakeInputGlobal*>(data);
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) != 0 || found.input != nullptr) return;
    found.version = std::min<std::uint32_t>(version, keyboardVersion);
    found.input = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, found.version));
}

void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

class kwinFakeInput final : public fakeInputDevice {
public:
    explicit kwinFakeInput(wl_display* display) : display(display) {}
    ~kwinFakeInput() override {
        if (found.input) org_kde_kwin_fake_input_destroy(found.input);
        if (registry) wl_registry_destroy(registry);
        wl_display_flush(display);
        wl_display_disconnect(display);
    }
    kwinFakeInput(const kwinFakeInput&) = delete;
    kwinFakeInput& operator=(const kwinFakeInput&) = delete;

    Error start() {
        registry = wl_display_get_registry(display);
        wl_registry_add_listener(registry, &registryListener, &found);
        if (Error err = sync()) return err;
        // KWin lists the interface only to programs it lets use it.
        if (found.input == nullptr)
            return Error("kompositor tidak menawarkan org_kde_kwin_fake_input kepada program ini");
        if (found.version < keyboardVersion)
            return Error("org_kde_kwin_fake_input versi " + std::to_string(found.version) + " tidak punya keyboard");
        org_kde_kwin_fake_input_authenticate(found.input, "Lirvano", "keyboard dan touchpad dari HP");
        return sync();
    }

    void key(evdevCode code, bool press) override {
        if (!lost) org_kde_kwin_fake_input_keyboard_key(found.input, code, press ? 1 : 0);
    }
    void button(std::uint32_t code, bool press) override {
        if (!lost) org_kde_kwin_fake_input_button(found.input, code, press ? 1 : 0);
    }
    void motion(double dx, double dy) override {
        if (!lost) org_kde_kwin_fake_input_pointer_motion(found.input, wl_fixed_from_double(dx), wl_fixed_from_double(dy));
    }
    void wheel(wheelAxis axis, std::int64_t notches) override {
        if (lost) return;
        org_kde_kwin_fake_input_axis(found.input, static_cast<std::uint32_t>(axis),
                                     wl_fixed_from_double(axisUnitsPerNotch * static_cast<double>(notches)));
    }

    Error sync() override {
        if (!lost && wl_display_roundtrip(display) >= 0) return {};
        lost = true;
        return connectionLostError;
    }
    bool connected() const override { return !lost; }

private:
    wl_display* display;
    wl_registry* registry = nullptr;
    fakeInputGlobal found;
    bool lost = false;
};

}  // namespace

Result<std::unique_ptr<fakeInputDevice>> openKwinFakeInput() {
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) return Error("tidak bisa terhubung ke kompositor Wayland (WAYLAND_DISPLAY)");
    auto device = std::make_unique<kwinFakeInput>(display);
    if (Error err = device->start()) return err;
    return std::unique_ptr<fakeInputDevice>(std::move(device));
}

}  // namespace lirvano
