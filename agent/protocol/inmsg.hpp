// The record every inbound WebSocket text message is read into, and the pong reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lirvano {

// What a message asks for, by its type. The type names are compared here only, exactly
// and case-sensitively ("Ping" is `other`).
enum class msgKind { ping, audio, sync, key, btn, move, wheel, text, release, lock, other };
msgKind kindOf(std::string_view type);
// The seven kinds the input interpreter carries out (input.hpp); "lock" locks the PC's
// session and has no members.
bool isInputKind(msgKind kind);

struct inMsg {
    std::string Type;  // key "type": message kind
    std::string K;     // key "k": key name
    std::string A;     // key "a": action
    std::string S;     // key "s": text to type
    std::string B;     // key "b": mouse button
    std::int64_t X = 0;  // key "x": horizontal amount
    std::int64_t Y = 0;  // key "y": vertical amount
    bool On = false;     // key "on": audio switch
    std::int64_t Need = 0;  // key "need": the play-out delay in ms a phone needs ("sync")
};

// Reads one text message; nullopt when it is not readable for the record. The text must
// be one JSON value: an object, or null (which gives the empty record). Keys match the
// fields without regard to case, members are applied in document order (a later
// duplicate wins), unknown keys are skipped whatever their value, and a null member
// leaves its field as it was. A value of the wrong type (a number for type, a string,
// fraction or exponent for x, an integer beyond 64 bits) makes the whole message
// unreadable. Invalid UTF-8 in strings is read as U+FFFD.
std::optional<inMsg> decodeInMsg(std::string_view text);

// The answer to a "ping": {"now":<now>,"t":<t>,"type":"pong"}, where <t> is the ping's
// member t (the last one whose key is t in any case) as the same JSON value, compacted and
// escaped the way the agent writes JSON, null when the ping has no t; and <now> is nowMs,
// the agent's steady clock when it answers, which lets the phone follow that clock.
std::string pongReply(std::string_view pingText, double nowMs);

}  // namespace lirvano
