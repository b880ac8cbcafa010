// Injection into a Wayland session through virtual devices the compositor creates for
// the agent: a virtual keyboard that carries the agent's own keymap (virtual_keymap.hpp)
// and a virtual pointer. The protocol calls sit behind `virtualDevices`, so the keymap
// bookkeeping, the typing of text and the wheel arithmetic work without a compositor.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "input/evdev_keys.hpp"
#include "input/input.hpp"
#include "input/session_lock.hpp"
#include "input/input_x11.hpp"  // wheelAccumulator: whole notches, as on X11
#include "text/error.hpp"

namespace lirvano {

enum class wheelAxis { vertical = 0, horizontal = 1 };  // wl_pointer.axis values

// The virtual keyboard and pointer of one compositor connection. Requests are queued
// until `sync`.
class virtualDevices {
public:
    virtual ~virtualDevices() = default;
    // Replaces the keyboard's keymap; key events after it are read with the new one.
    virtual Error keymap(const std::string& text) = 0;
    virtual void key(evdevCode code, bool press) = 0;
    // The modifier state applications see (XKB masks of the agent's keymap): the
    // compositor leaves it to the virtual keyboard's owner.
    virtual void modifiers(std::uint32_t depressed, std::uint32_t locked) = 0;
    virtual void motion(double dx, double dy) = 0;
    virtual void button(std::uint32_t code, bool press) = 0;
    // Whole wheel notches on one axis, positive down or right (Wayland's directions).
    virtual void wheel(wheelAxis axis, std::int64_t notches) = 0;
    // Waits until the compositor has handled every request so far; gives the error that
    // ended the connection, if one did.
    virtual Error sync() = 0;
    // False once the connection is gone: a new one must be opened.
    virtual bool connected() const = 0;
};

using virtualDevicesOpen = std::function<Result<std::unique_ptr<virtualDevices>>()>;

class waylandInput final : public Input {
public:
    // `opened`: devices already made (the ones the injector choice tried), used first so
    // that the seat has its keyboard from the start; a client that takes its keyboard only
    // when the seat gains one would miss the first keys otherwise.
    explicit waylandInput(virtualDevicesOpen open, std::unique_ptr<virtualDevices> opened = nullptr)
        : open(std::move(open)), devices(std::move(opened)) {}

    Error Button(mouseButton button, keyAct action) override;
    Error Key(std::uint16_t virtualKey, keyAct action) override;
    Error Move(std::int64_t dx, std::int64_t dy) override;
    Error Text(std::string_view utf8) override;
    Error Wheel(std::int64_t x, std::int64_t y) override;
    // Through the session's screensaver or logind (session_lock.hpp), not the compositor.
    Error Lock() override { return lockSession(runProgram); }

    // Distinct characters one keymap types; a text with more is typed in parts, with a
    // new keymap before each.
    static std::size_t textKeysPerKeymap();

private:
    // Runs one operation under `mu` on the devices, opening them (and giving them the
    // keymap) first when needed; a lost connection is dropped so that the next operation
    // connects afresh.
    Error withDevices(const std::function<Error(virtualDevices&)>& operation);
    // Makes every rune of `runes` typeable, uploading a new keymap when one is missing.
    Error prepareText(virtualDevices& devices, const std::u32string& runes);
    Error typeRun(virtualDevices& devices, const std::u32string& runes);
    // One key event, and the modifier state after it when the key is a modifier.
    void keyEvent(virtualDevices& devices, evdevCode code, bool press);
    void press(virtualDevices& devices, evdevCode code, keyAct action);

    virtualDevicesOpen open;
    std::mutex mu;  // held around every operation; guards everything below
    std::unique_ptr<virtualDevices> devices;
    bool keymapSent = false;  // the devices have been given the keymap
    std::map<evdevCode, std::uint32_t> textKeys;  // what each spare code types now
    std::map<evdevCode, std::uint32_t> heldModifiers;  // modifier keys down -> their mask
    std::uint32_t lockedModifiers = 0;                 // Caps Lock's, once toggled on
    wheelAccumulator wheelX, wheelY;
};

}  // namespace lirvano
