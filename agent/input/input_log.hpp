// The development injector: writes each input call to the log instead of acting on the PC.
#pragma once

#include <memory>

#include "input/input.hpp"

namespace lirvano {

// Every operation logs one line ("input key vk=0x41 tap", "input text \"halo⏎dunia\"", ...)
// and never fails. Stateless, so one value serves all connections.
class logInput final : public Input {
public:
    Error Button(mouseButton button, keyAct action) override;
    Error Key(std::uint16_t virtualKey, keyAct action) override;
    Error Move(std::int64_t dx, std::int64_t dy) override;
    Error Text(std::string_view utf8) override;
    Error Wheel(std::int64_t x, std::int64_t y) override;
    Error Lock() override;
};

std::unique_ptr<Input> newLogInput();

}  // namespace lirvano
