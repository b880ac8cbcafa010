#include "protocol/outbound.hpp"

#include <map>

#include "protocol/wire.hpp"
#include "text/json.hpp"
#include "version.hpp"

namespace lirvano::protocol {

std::string hello(const helloFacts& facts) {
    std::map<std::string, std::string> members{
        {"channels", jsonInt(2)},
        {"input", jsonBool(facts.inputOn)},
        {"name", jsonString(facts.name)},
        {"proto", jsonInt(protocolVersion)},
        {"rate", jsonInt(facts.rate)},
        {"type", jsonString("hello")},
        {"version", jsonString(agentVersion)},
    };
    if (facts.rtcOn) members.emplace("rtc", jsonBool(true));
    if (facts.first) {
        members.emplace("seq", jsonInt(facts.first->seq));
        members.emplace("start", jsonMillis(facts.first->startMs));
    }
    return jsonObject(members);
}

std::string pong(const ping& asked, double nowMs) {
    return jsonObject({{"now", jsonMillis(nowMs)}, {"t", asked.time}, {"type", jsonString("pong")}});
}

std::string sync(int delayMs, streamClock::anchor latest) {
    return jsonObject({
        {"delay", jsonInt(delayMs)},
        {"seq", jsonInt(latest.seq)},
        {"start", jsonMillis(latest.startMs)},
        {"type", jsonString("sync")},
    });
}

std::string rtcAnswer(std::string_view sdp) {
    return jsonObject({{"sdp", jsonString(sdp)}, {"type", jsonString("rtc-answer")}});
}

std::string rtcError(std::string_view message) {
    return jsonObject({{"msg", jsonString(message)}, {"type", jsonString("rtc-error")}});
}

std::string error(std::string_view message) {
    return jsonObject({{"msg", jsonString(message)}, {"type", jsonString("error")}});
}

}  // namespace lirvano::protocol
