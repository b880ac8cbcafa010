// Injection through /dev/uinput: the agent creates a keyboard-and-mouse device of its own
// in the kernel, which every compositor (and the console) reads like a plugged-in one. It
// sends key codes, so the desktop's layout gives them their meaning: text types only the
// characters that layout has (layout_text.hpp). The kernel calls
// sit behind `uinputKernel`, so the device set-up and the events work without a kernel
// that has uinput.
#pragma once

#include <linux/uinput.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "input/evdev_keys.hpp"
#include "input/input.hpp"
#include "input/session_lock.hpp"
#include "input/input_x11.hpp"  // wheelAccumulator: whole notches, as on X11
#include "input/layout_text.hpp"
#include "text/error.hpp"

namespace lirvano {

// The system calls on /dev/uinput. Each gives 0 (openDevice: the descriptor) or -errno.
class uinputKernel {
public:
    virtual ~uinputKernel() = default;
    virtual int openDevice() = 0;
    virtual int control(int fd, unsigned long request, int value) = 0;  // an ioctl with an int
    virtual int setup(int fd, const uinput_setup& setup) = 0;           // UI_DEV_SETUP
    virtual int send(int fd, const input_event& event) = 0;             // one write
    virtual void closeDevice(int fd) = 0;
    // The pause after UI_DEV_CREATE in which the desktop finds the new device: events
    // before it has would be lost.
    virtual void waitForDesktop() = 0;
};

// /dev/uinput itself.
std::unique_ptr<uinputKernel> newSystemUinput();

class uinputInput final : public Input {
public:
    uinputInput(std::unique_ptr<uinputKernel> kernel, layoutLookup layout)
        : kernel(std::move(kernel)), layout(std::move(layout)) {}
    ~uinputInput() override;
    uinputInput(const uinputInput&) = delete;
    uinputInput& operator=(const uinputInput&) = delete;

    Error Button(mouseButton button, keyAct action) override;
    Error Key(std::uint16_t virtualKey, keyAct action) override;
    Error Move(std::int64_t dx, std::int64_t dy) override;
    Error Text(std::string_view utf8) override;
    Error Wheel(std::int64_t x, std::int64_t y) override;
    // Through the session's screensaver or logind (session_lock.hpp), not the compositor.
    Error Lock() override { return lockSession(runProgram); }

private:
    // Runs one operation under `mu` on the device, creating it first when needed; a
    // failed write drops the device, so that the next operation creates it afresh.
    Error withDevice(const std::function<Error()>& operation);
    Error create();
    void destroy();
    Error emit(std::uint16_t type, std::uint16_t code, std::int32_t value);
    Error key(evdevCode code, keyAct action);

    std::unique_ptr<uinputKernel> kernel;
    layoutLookup layout;
    std::mutex mu;  // held around every operation; guards everything below
    int fd = -1;    // the created device, -1 before
    wheelAccumulator wheelX, wheelY;
};

// Opens /dev/uinput for writing once, to see whether this user may: the probe of the
// injector choice. Gives why not.
Error uinputWritable(uinputKernel& kernel);

}  // namespace lirvano
