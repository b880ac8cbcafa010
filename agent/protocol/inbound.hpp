// The phones' text messages as the agent reads them: each kind with only its own fields,
// decoded once by decode() and handed on by value, so that no reader after it looks at a
// type name again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lirvano::protocol {

// {"type":"ping","t":...}: answered by pong() with time.
struct ping {
    // The last member t (a null one included) as the phone wrote it, compacted and escaped
    // the way the agent writes JSON (a number keeps its own form, 1e3 stays 1e3); "null"
    // when there is none.
    std::string time = "null";
};

// {"type":"audio","on":bool[,"rtc":bool]}: the phone wants audio packets, or no longer;
// with rtc over its WebRTC track (rtc-offer) instead of the WebSocket.
struct audioSwitch {
    bool on = false;
    bool rtc = false;
};

// {"type":"rtc-offer","sdp":text}: the phone's WebRTC offer of one receive-only audio
// track, answered with rtc-answer or rtc-error.
struct rtcOffer {
    std::string sdp;
};

// {"type":"rtc-stop"}: the phone no longer uses its WebRTC track.
struct rtcStop {};

// {"type":"sync","need":ms}: the play-out delay the phone needs to play in step; 0 when it
// no longer plays in step. As sent: the receiver bounds it.
struct syncNeed {
    std::int64_t needMs = 0;
};

// The input the injector thread carries out (input/input.hpp). Names and actions are as
// sent, checked where they are carried out.
struct keyPress {
    std::string key;     // "k": the key's name in the key table
    std::string action;  // "a": "" or "t" a whole stroke, "d" down, "u" up
};
struct buttonPress {
    std::string button;  // "b": "" or "left", "right", "middle"
    std::string action;  // "a", as for a key
};
struct pointerMove {
    std::int64_t x = 0, y = 0;
};
struct wheelTurn {
    std::int64_t x = 0, y = 0;
};
struct typedText {
    std::string text;  // "s"
};
struct releaseAll {};
struct lockSession {};  // "lock": the PC's session goes to its lock screen

using input = std::variant<keyPress, buttonPress, pointerMove, wheelTurn, typedText, releaseAll, lockSession>;

// A readable message of a type the agent does not act on (also the top-level null).
struct ignored {};

using inbound = std::variant<ping, audioSwitch, rtcOffer, rtcStop, syncNeed, input, ignored>;

// Reads one text message; nullopt when it is unreadable, which the agent drops like an
// ignored one.
//
// The text must be one JSON value (strict RFC 8259 syntax, nesting at most 10000 deep): an
// object, or null. The type is the member "type" and is compared exactly ("Ping" is
// ignored); the kinds' fields are the members k, a, s, b, sdp, x, y, on, rtc, need and t. Keys match
// without regard to case (the Kelvin sign and the long s fold to k and s, as on the page),
// members apply in document order (a later duplicate wins), a null member changes
// nothing (but t, which is echoed as it is), unknown keys are skipped whatever their
// value. A known member of the wrong JSON type makes the whole message unreadable,
// whatever its kind: type, k, a, s, b and sdp must be strings, on and rtc booleans, x, y and need
// integers of 64 bits written without fraction or exponent; t may be anything. Strings
// read invalid UTF-8 and unpaired surrogate escapes as U+FFFD.
std::optional<inbound> decode(std::string_view text);

}  // namespace lirvano::protocol
