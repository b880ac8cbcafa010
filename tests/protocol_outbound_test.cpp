#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/outbound.hpp"
#include "version.hpp"

namespace lirvano::protocol {
namespace {

struct textCase {
    std::string got;
    std::string want;
};

void expectTexts(const std::vector<textCase>& cases) {
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

const std::string version = std::string(R"("version":")") + agentVersion + "\"}";

TEST(Outbound, Hello) {
    expectTexts({
        {hello({"PC-1", true, 48000, streamClock::anchor{0, 999999.979}}),
         R"({"channels":2,"input":true,"name":"PC-1","proto":2,"rate":48000,"seq":0,"start":999999.979,"type":"hello",)" + version},
        {hello({"PC-1", false, 44100, std::nullopt}),
         R"({"channels":2,"input":false,"name":"PC-1","proto":2,"rate":44100,"type":"hello",)" + version},
        {hello({"<Büro & \"Lab\">", true, 48000, streamClock::anchor{4294967295u, 0.0005}}),
         R"({"channels":2,"input":true,"name":"\u003cBüro \u0026 \"Lab\"\u003e","proto":2,"rate":48000,"seq":4294967295,"start":0.001,"type":"hello",)" + version},
        {hello({"PC-1", false, 48000, std::nullopt, true}),
         R"({"channels":2,"input":false,"name":"PC-1","proto":2,"rate":48000,"rtc":true,"type":"hello",)" + version},
        {hello({"a\xFF", true, 96000, std::nullopt}),
         R"({"channels":2,"input":true,"name":"a\ufffd","proto":2,"rate":96000,"type":"hello",)" + version},
    });
}

TEST(Outbound, Sync) {
    expectTexts({
        {sync(250, {6, 1000090.0}), R"({"delay":250,"seq":6,"start":1000090.000,"type":"sync"})"},
        {sync(1500, {4294967290u, 999979.1666}), R"({"delay":1500,"seq":4294967290,"start":999979.167,"type":"sync"})"},
        {sync(0, {}), R"({"delay":0,"seq":0,"start":0.000,"type":"sync"})"},
    });
}

TEST(Outbound, Pong) {
    expectTexts({
        {pong(ping{}, 1234.5678), R"({"now":1234.568,"t":null,"type":"pong"})"},
        {pong(ping{"1e3"}, 0), R"({"now":0.000,"t":1e3,"type":"pong"})"},
        {pong(ping{R"({"a":[1,2]})"}, 5.25), R"({"now":5.250,"t":{"a":[1,2]},"type":"pong"})"},
    });
}

TEST(Outbound, ErrorReplies) {
    expectTexts({
        {error("kontrol keyboard/mouse dimatikan di agent"),
         R"({"msg":"kontrol keyboard/mouse dimatikan di agent","type":"error"})"},
        {error("tombol tidak dikenal \"<x>\""), R"({"msg":"tombol tidak dikenal \"\u003cx\u003e\"","type":"error"})"},
        {error("a\nb\u2028"), R"({"msg":"a\nb\u2028","type":"error"})"},
        {error(""), R"({"msg":"","type":"error"})"},
    });
}

TEST(Outbound, WebRtcSignalling) {
    expectTexts({
        {rtcAnswer("v=0\r\na=ice-lite\r\n"), R"({"sdp":"v=0\r\na=ice-lite\r\n","type":"rtc-answer"})"},
        {rtcError("the offer has no audio with Opus"), R"({"msg":"the offer has no audio with Opus","type":"rtc-error"})"},
    });
}

}  // namespace
}  // namespace lirvano::protocol
