// Injection on Linux needs an X11 session (XTest); until that exists the agent still runs
// with input on, and every call tells the phone why nothing happens.
#include "input_platform.hpp"

namespace lirvano {
namespace {

const Error noX11Error("kontrol keyboard/mouse di Linux butuh sesi X11 (belum tersedia)");

class unavailableInput final : public Input {
public:
    Error Button(mouseButton, keyAct) override { return noX11Error; }
    Error Key(std::uint16_t, keyAct) override { return noX11Error; }
    Error Move(std::int64_t, std::int64_t) override { return noX11Error; }
    Error Text(std::string_view) override { return noX11Error; }
    Error Wheel(std::int64_t, std::int64_t) override { return noX11Error; }
};

}  // namespace

std::unique_ptr<Input> newPlatformInput() { return std::make_unique<unavailableInput>(); }

}  // namespace lirvano
