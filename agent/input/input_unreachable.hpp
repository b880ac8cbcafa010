// The injector of a session whose windows no injector reaches (a Wayland compositor that
// offers none of the ways in): every message that would press, move or type is answered
// with the reason, so nothing is sent where no window gets it.
#pragma once

#include "input/input.hpp"
#include "input/session_lock.hpp"

namespace lirvano {

class unreachableInput final : public Input {
public:
    explicit unreachableInput(Error reason) : reason(std::move(reason)) {}

    // A release lets go of nothing that was pressed, so it does not complain: a phone's
    // disconnect then logs nothing.
    Error Button(mouseButton, keyAct action) override { return action == keyAct::up ? Error() : reason; }
    Error Key(std::uint16_t, keyAct action) override { return action == keyAct::up ? Error() : reason; }
    Error Move(std::int64_t, std::int64_t) override { return reason; }
    Error Text(std::string_view) override { return reason; }
    Error Wheel(std::int64_t, std::int64_t) override { return reason; }
    // Locking reaches no window: the session's screensaver or logind does it.
    Error Lock() override { return lockSession(runProgram); }

private:
    const Error reason;
};

}  // namespace lirvano
