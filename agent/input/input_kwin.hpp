// Injection into KWin (KDE Plasma's compositor) through its fake-input protocol
// (org_kde_kwin_fake_input), which KWin offers to the programs it trusts: Plasma 6 only to
// those whose desktop entry lists the interface (X-KDE-Wayland-Interfaces, which the
// package's entry does). It takes key codes, so text goes through the desktop's layout
// (layout_text.hpp). The protocol calls sit behind `fakeInputDevice`, so the events and
// the wheel arithmetic work without KWin.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "input/evdev_keys.hpp"
#include "input/input.hpp"
#include "input/session_lock.hpp"
#include "input/input_wayland.hpp"  // wheelAxis
#include "input/input_x11.hpp"      // wheelAccumulator: whole notches, as on X11
#include "input/layout_text.hpp"
#include "text/error.hpp"

namespace lirvano {

// One authenticated fake-input connection to KWin. Requests are queued until `sync`.
class fakeInputDevice {
public:
    virtual ~fakeInputDevice() = default;
    virtual void key(evdevCode code, bool press) = 0;
    virtual void button(std::uint32_t code, bool press) = 0;
    virtual void motion(double dx, double dy) = 0;
    // Whole notches on one axis, positive down or right (Wayland's directions).
    virtual void wheel(wheelAxis axis, std::int64_t notches) = 0;
    virtual Error sync() = 0;
    virtual bool connected() const = 0;
};

using fakeInputOpen = std::function<Result<std::unique_ptr<fakeInputDevice>>()>;

// Connects to WAYLAND_DISPLAY and authenticates; fails when KWin does not offer the
// protocol to this program (or offers one too old for keys).
Result<std::unique_ptr<fakeInputDevice>> openKwinFakeInput();

class kwinInput final : public Input {
public:
    kwinInput(fakeInputOpen open, layoutLookup layout) : open(std::move(open)), layout(std::move(layout)) {}

    Error Button(mouseButton button, keyAct action) override;
    Error Key(std::uint16_t virtualKey, keyAct action) override;
    Error Move(std::int64_t dx, std::int64_t dy) override;
    Error Text(std::string_view utf8) override;
    Error Wheel(std::int64_t x, std::int64_t y) override;
    // Through the session's screensaver or logind (session_lock.hpp), not the compositor.
    Error Lock() override { return lockSession(runProgram); }

private:
    // Runs one operation under `mu` on the connection, opening it first when needed; a
    // lost connection is dropped so that the next operation connects afresh.
    Error withDevice(const std::function<void(fakeInputDevice&)>& operation);

    fakeInputOpen open;
    layoutLookup layout;
    std::mutex mu;  // held around every operation; guards everything below
    std::unique_ptr<fakeInputDevice> device;
    wheelAccumulator wheelX, wheelY;
};

}  // namespace lirvano
