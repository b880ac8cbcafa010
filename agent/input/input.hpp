// The input interpreter: what the phone's "key", "btn", "move", "wheel", "text", "lock"
// and "release" messages mean, checked and tracked per connection, and the injector contract
// that carries them out.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "text/error.hpp"
#include "protocol/inbound.hpp"

namespace lirvano {

enum class keyAct : int { tap = 0, down = 1, up = 2 };
enum class mouseButton : int { left = 0, right = 1, middle = 2 };

// The injector contract. Each operation gives an error value (empty on success).
class Input {
public:
    virtual ~Input() = default;
    virtual Error Button(mouseButton button, keyAct action) = 0;
    virtual Error Key(std::uint16_t virtualKey, keyAct action) = 0;
    virtual Error Move(std::int64_t dx, std::int64_t dy) = 0;
    virtual Error Text(std::string_view utf8) = 0;
    virtual Error Wheel(std::int64_t x, std::int64_t y) = 0;
    // Locks the PC's session (its lock screen), as the system's own lock does.
    virtual Error Lock() = 0;
};

Result<keyAct> parseAct(std::string_view text);
Result<mouseButton> parseButton(std::string_view text);

// Valid UTF-8 text without its C0 and C1 control characters and DEL, but for tab and line
// feed, which are typed as text.
std::string withoutControls(std::string_view text);

// One connection's view of input: its record of held keys and buttons and the calls it
// makes. Used by one thread at a time (the agent's injector thread, injector.hpp).
class inputSession {
public:
    explicit inputSession(Input* input) : input(input) {}

    // Carries out one input message; gives the error to report, empty when it was carried
    // out or ignored without complaint.
    Error handle(const protocol::input& msg);
    // Releases every held key, then every held button; gives the first error. Both records
    // are empty afterwards, even when calls failed.
    Error releaseAll();

private:
    Error carryOut(const protocol::buttonPress& msg);
    Error carryOut(const protocol::keyPress& msg);
    Error carryOut(const protocol::pointerMove& msg);
    Error carryOut(const protocol::typedText& msg);
    Error carryOut(const protocol::wheelTurn& msg);
    Error carryOut(const protocol::releaseAll&) { return releaseAll(); }
    Error carryOut(const protocol::lockSession&) { return input->Lock(); }

    Input* input;  // the agent's injector; nullptr when remote input is off
    std::set<std::uint16_t> keys;
    std::set<mouseButton> buttons;
};

}  // namespace lirvano
