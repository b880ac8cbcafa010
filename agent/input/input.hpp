// The input interpreter: what the phone's "key", "btn", "move", "wheel", "text", "lock"
// and "release" messages mean, checked and tracked per connection, and the injector contract
// that carries them out.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "text/error.hpp"
#include "protocol/inmsg.hpp"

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

// One connection's view of input: its record of held keys and buttons and the calls it
// makes. Used by one thread at a time (the agent's injector thread, injector.hpp).
class inputSession {
public:
    explicit inputSession(Input* input) : input(input) {}

    // Carries out one input message (isInputKind of its type); gives the error to report,
    // empty when it was carried out or ignored without complaint. A message of any other
    // kind is ignored.
    Error handle(const inMsg& msg);
    // Releases every held key, then every held button; gives the first error. Both records
    // are empty afterwards, even when calls failed.
    Error releaseAll();

private:
    Error handleButton(std::string_view b, std::string_view a);
    Error handleKey(std::string_view k, std::string_view a);
    Error handleMove(std::int64_t x, std::int64_t y);
    Error handleText(std::string_view s);
    Error handleWheel(std::int64_t x, std::int64_t y);

    Input* input;  // the agent's injector; nullptr when remote input is off
    std::set<std::uint16_t> keys;
    std::set<mouseButton> buttons;
};

}  // namespace lirvano
