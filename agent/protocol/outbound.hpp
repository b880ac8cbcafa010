// Every text message the agent sends, one builder each. All are objects written by the
// agent's one JSON writer (text/json.hpp): keys sorted, no white space.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "capture/stream_clock.hpp"
#include "protocol/inbound.hpp"

namespace lirvano::protocol {

// What "hello" tells a phone about the agent and the stream.
struct helloFacts {
    std::string name;  // the PC's name
    bool inputOn = false;
    int rate = 0;  // the stream's sample rate
    // When the stream's first packet was captured; absent until its first block came.
    std::optional<streamClock::anchor> first;
    bool rtcOn = false;  // the agent answers WebRTC offers
};

// {"channels":2,"input":..,"name":..,"proto":2,"rate":..[,"rtc":true][,"seq":..,"start":..],"type":"hello","version":..}
std::string hello(const helloFacts& facts);

// {"now":<nowMs>,"t":<the ping's t>,"type":"pong"}: now is the agent's steady clock when
// it answers, which lets the phone follow that clock.
std::string pong(const ping& asked, double nowMs);

// {"delay":ms,"seq":n,"start":ms,"type":"sync"}: the common play-out delay and the
// newest capture time.
std::string sync(int delayMs, streamClock::anchor latest);

// {"sdp":<text>,"type":"rtc-answer"}: the agent's answer to the phone's rtc-offer.
std::string rtcAnswer(std::string_view sdp);

// {"msg":<text>,"type":"rtc-error"}: why the offer was not answered; the phone stays on the
// WebSocket stream.
std::string rtcError(std::string_view message);

// {"msg":<text>,"type":"error"}: why the phone's input was not carried out.
std::string error(std::string_view message);

}  // namespace lirvano::protocol
