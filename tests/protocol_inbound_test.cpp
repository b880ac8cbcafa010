#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/inbound.hpp"
#include "protocol/outbound.hpp"

namespace lirvano::protocol {
namespace {

// A decoded message as one line: its kind and exactly the fields the kind has.
struct describer {
    std::string operator()(const ping& m) const { return "ping t=" + m.time; }
    std::string operator()(const audioSwitch& m) const {
        return std::string("audio on=") + (m.on ? "true" : "false") + (m.rtc ? " rtc" : "");
    }
    std::string operator()(const rtcOffer& m) const { return "rtc-offer sdp=" + m.sdp; }
    std::string operator()(const rtcStop&) const { return "rtc-stop"; }
    std::string operator()(const syncNeed& m) const { return "sync need=" + std::to_string(m.needMs); }
    std::string operator()(const keyPress& m) const { return "key k=" + m.key + " a=" + m.action; }
    std::string operator()(const buttonPress& m) const { return "btn b=" + m.button + " a=" + m.action; }
    std::string operator()(const pointerMove& m) const {
        return "move x=" + std::to_string(m.x) + " y=" + std::to_string(m.y);
    }
    std::string operator()(const wheelTurn& m) const {
        return "wheel x=" + std::to_string(m.x) + " y=" + std::to_string(m.y);
    }
    std::string operator()(const typedText& m) const { return "text s=" + m.text; }
    std::string operator()(const releaseAll&) const { return "release"; }
    std::string operator()(const input& m) const { return std::visit(*this, m); }
    std::string operator()(const ignored&) const { return "ignored"; }
};

std::string describe(const std::optional<inbound>& msg) {
    return msg ? std::visit(describer{}, *msg) : "unreadable";
}

struct decodeCase {
    std::string text;
    std::string want;  // describe() of the message
};

void expectDecodes(const std::vector<decodeCase>& cases) {
    for (const auto& c : cases) EXPECT_EQ(describe(decode(c.text)), c.want) << c.text;
}

const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD

TEST(Decode, ReadsEachKindTheWayThePageWritesIt) {
    expectDecodes({
        {R"({"type":"key","k":"Enter","a":"down"})", "key k=Enter a=down"},
        {R"({"type":"key","k":"KeyA"})", "key k=KeyA a="},
        {R"({"type":"move","x":-12,"y":7})", "move x=-12 y=7"},
        {R"({"type":"wheel","y":-120})", "wheel x=0 y=-120"},
        {R"({"type":"audio","on":true})", "audio on=true"},
        {R"({"type":"audio"})", "audio on=false"},
        {R"({"type":"audio","on":true,"rtc":true})", "audio on=true rtc"},
        {R"({"type":"audio","on":false,"rtc":true})", "audio on=false rtc"},
        {R"({"type":"rtc-offer","sdp":"v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n"})",
         "rtc-offer sdp=v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n"},
        {R"({"type":"rtc-offer"})", "rtc-offer sdp="},
        {R"({"type":"rtc-stop","sdp":"x"})", "rtc-stop"},
        {R"({"type":"btn","b":"left","a":"up"})", "btn b=left a=up"},
        {R"({"type":"text","s":"halo"})", "text s=halo"},
        {R"({"type":"release"})", "release"},
        {R"({"type":"sync","need":240})", "sync need=240"},
        {R"({"type":"sync","need":-5})", "sync need=-5"},  // bounded by the session, not here
        {" \t\r\n{ \"type\" : \"ping\" , \"t\" : 1 } \n", "ping t=1"},
        // Members of other kinds are read (and checked) but not kept.
        {R"({"type":"key","k":"KeyB","x":5,"s":"t","on":true,"need":3})", "key k=KeyB a="},
        {R"({"type":"move","x":1,"k":"KeyB","a":"d"})", "move x=1 y=0"},
        {"null", "ignored"},
        {" null ", "ignored"},
        {"{}", "ignored"},
        {R"({"type":"hello"})", "ignored"},
        {R"({"type":"Ping"})", "ignored"},  // type names are compared exactly
        {R"({"type":"pong","t":1})", "ignored"},
        {R"({"type":""})", "ignored"},
        {R"({"x":-9223372036854775808,"y":9223372036854775807})", "ignored"},
        {R"({"type":"move","x":-9223372036854775808,"y":9223372036854775807})",
         "move x=-9223372036854775808 y=9223372036854775807"},
        {R"({"x":-0,"y":0})", "ignored"},
        {R"({"type":"wheel","x":-0,"y":0})", "wheel x=0 y=0"},
    });
}

TEST(Decode, MatchesKeysWithoutRegardToCaseInDocumentOrder) {
    expectDecodes({
        {R"({"TYPE":"key","K":"a","Type":"text"})", "text s="},
        {R"({"TYPE":"text","K":"a","Type":"key"})", "key k=a a="},
        {R"({"tYpE":"x","On":true,"ON":false})", "ignored"},
        {R"({"tYpE":"audio","On":true,"ON":false})", "audio on=false"},
        {R"({"\u0074ype":"key"})", "key k= a="},                                   // escaped key
        {R"({"type":"key","\u212a":"a"})", "key k=a a="},                          // Kelvin sign folds to k
        {"{\"type\":\"key\",\"\xE2\x84\xAA\":\"b\"}", "key k=b a="},               // ... written raw
        {"{\"type\":\"text\",\"\xC5\xBF\":\"c\"}", "text s=c"},                    // long s folds to s
        {R"({"type":"a","type":null})", "ignored"},                                // null keeps the value
        {R"({"type":"ping","type":null})", "ping t=null"},
        {R"({"type":"move","x":5,"X":null})", "move x=5 y=0"},
        {R"({"type":"audio","on":true,"on":null})", "audio on=true"},
        {R"({"zzz":[1,{"type":"no"},"x",null,true],"type":"key","tt":{"a":1.5e3}})", "key k= a="},
        {"{\"type\":\"key\",\"k\\u0000\":\"a\",\"\xC4\xB7\":\"b\",\"kk\":1}", "key k= a="},  // near misses are unknown
        {R"({"type":"key","k":"KeyA","K":"KeyB","a":"d","A":"u"})", "key k=KeyB a=u"},
    });
}

TEST(Decode, DecodesStringsAndReplacesInvalidUtf8) {
    expectDecodes({
        {R"({"type":"text","s":"a\tb\nc\/d\"e\\f\bg\fh\ri"})", "text s=a\tb\nc/d\"e\\f\bg\fh\ri"},
        {R"({"type":"text","s":"\u00e9\u20AC"})", "text s=\xC3\xA9\xE2\x82\xAC"},
        {R"({"type":"text","s":"\ud83d\ude00"})", "text s=\xF0\x9F\x98\x80"},
        {R"({"type":"text","s":"\ud800x"})", "text s=" + replacement + "x"},
        {R"({"type":"text","s":"\udc00\ud800"})", "text s=" + replacement + replacement},
        {R"({"type":"text","s":"\ud800\u0041"})", "text s=" + replacement + "A"},
        {"{\"type\":\"text\",\"s\":\"a\xFF" "b\"}", "text s=a" + replacement + "b"},
        {"{\"type\":\"text\",\"s\":\"\xED\xA0\x80\"}", "text s=" + replacement + replacement + replacement},
        {"{\"type\":\"text\",\"s\":\"\xE2\x82\"}", "text s=" + replacement + replacement},
        {"{\"type\":\"text\",\"s\":\"\xF0\x9F\x98\x80 ok\"}", "text s=\xF0\x9F\x98\x80 ok"},
        {R"({"type":"key","k":"\u0045nter"})", "key k=Enter a="},
        {R"({"type":"\u0070ing"})", "ping t=null"},
    });
}

TEST(Decode, WrongTypesMakeTheWholeMessageUnreadable) {
    for (const std::string text : {
             R"({"type":1})", R"({"type":true})", R"({"type":{}})", R"({"type":["ping"]})",
             R"({"type":"ping","x":"1"})", R"({"x":1.5})", R"({"y":1e3})", R"({"x":1E3})", R"({"x":-0.0})",
             R"({"x":1.0})", R"({"y":9223372036854775808})", R"({"x":-9223372036854775809})",
             R"({"x":true})", R"({"x":[1]})", R"({"x":{}})", R"({"on":1})", R"({"on":"true"})",
             R"({"on":{}})", R"({"k":5})", R"({"b":false})", R"({"K":1})", R"({"type":"sync","need":"5"})",
             R"({"need":1.5})",
             // whatever the kind: a member of another kind is checked too
             R"({"type":"ping","need":"5"})", R"({"type":"audio","k":1})", R"({"type":"move","on":1})",
             R"({"type":"text","s":"a","b":[]})", R"({"type":"release","a":0})", R"({"type":"zzz","x":1.5})",
             R"({"type":"key","k":"KeyA","s":{}})",
             R"({"type":"rtc-offer","sdp":1})", R"({"type":"audio","on":true,"rtc":"yes"})",
             "[]", R"([{"type":"ping"}])", R"("ping")", "42", "true", "-1",
         }) {
        EXPECT_EQ(describe(decode(text)), "unreadable") << text;
    }
}

TEST(Decode, SyntaxErrorsMakeTheMessageUnreadable) {
    for (const std::string text : {
             "", "   ", R"({"type":"ping"} x)", R"({"type":"ping"}{})", R"({"type":"ping",})",
             R"({"type":'ping'})", R"({type:"ping"})", "{\"type\":\"pi\x01ng\"}", R"({"x":01})",
             R"({"x":+1})", R"({"x":1.})", R"({"x":.5})", R"({"x":1e})", R"({"x":-})", R"({"type":"ping")",
             R"({"s":"\x"})", R"({"s":"\u12"})", R"({"s":"\u12g4"})", R"({"x":NaN})", R"({"on":True})",
             R"({"a":nul})", R"({"a" "b"})", R"({"a":1 "b":2})", R"({,"a":1})", R"([1,])", "{\"s\":\"a\nb\"}",
             "nulll", "{\"z\":[1,2}", "{\"z\":{\"a\":1]}",
         }) {
        EXPECT_EQ(describe(decode(text)), "unreadable") << text;
    }
}

TEST(Decode, AcceptsNestingUpTo10000Levels) {
    const auto nested = [](std::size_t levels) {
        return R"({"type":"key","z":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
    };
    EXPECT_EQ(describe(decode(nested(9999))), "key k= a=");  // with the outer object: 10000
    EXPECT_EQ(describe(decode(nested(10000))), "unreadable");
}

struct pongCase {
    std::string ping;
    std::string pong;
};

TEST(Decode, PongCarriesThePingsTimeAsTheSameJsonValue) {
    const std::vector<pongCase> cases{
        {R"({"type":"ping","t":1234.5})", R"({"now":1234.568,"t":1234.5,"type":"pong"})"},
        {R"({"type":"ping"})", R"({"now":1234.568,"t":null,"type":"pong"})"},
        {R"({"type":"ping","t":null})", R"({"now":1234.568,"t":null,"type":"pong"})"},
        {R"({"type":"ping","t":1,"t":null})", R"({"now":1234.568,"t":null,"type":"pong"})"},  // the last t
        {R"({"type":"ping","t":1e3})", R"({"now":1234.568,"t":1e3,"type":"pong"})"},
        {R"({"type":"ping","t":-0.0})", R"({"now":1234.568,"t":-0.0,"type":"pong"})"},
        {R"({"type":"ping","t":1,"T":2})", R"({"now":1234.568,"t":2,"type":"pong"})"},
        {R"({"T":"x","type":"ping"})", R"({"now":1234.568,"t":"x","type":"pong"})"},
        {R"({"type":"ping","\u0074":7})", R"({"now":1234.568,"t":7,"type":"pong"})"},
        {"{\"type\":\"ping\",\"t\": { \"a\" : [1, 2] ,\n \"b\" : \"x y\" } }",
         R"({"now":1234.568,"t":{"a":[1,2],"b":"x y"},"type":"pong"})"},
        {R"({"type":"ping","t":"<a&b>"})", R"({"now":1234.568,"t":"\u003ca\u0026b\u003e","type":"pong"})"},
        {"{\"type\":\"ping\",\"t\":\"\\u2028 \xE2\x80\xA9 \xE2\x80\xA8\"}", R"({"now":1234.568,"t":"\u2028 \u2029 \u2028","type":"pong"})"},
        {R"({"type":"ping","t":"\"q\" \\ \/ \u00e9"})", R"({"now":1234.568,"t":"\"q\" \\ \/ \u00e9","type":"pong"})"},
        {R"({"type":"ping","t":[" a ",{"k":" <b> "}]})", R"({"now":1234.568,"t":[" a ",{"k":" \u003cb\u003e "}],"type":"pong"})"},
        {"{\"type\":\"ping\",\"t\":\"a\xFF" "b\"}", "{\"now\":1234.568,\"t\":\"a\xFF" "b\",\"type\":\"pong\"}"},  // bytes as sent
    };
    for (const auto& c : cases) {
        const auto msg = decode(c.ping);
        ASSERT_TRUE(msg && std::holds_alternative<ping>(*msg)) << c.ping << ": " << describe(msg);
        EXPECT_EQ(pong(std::get<ping>(*msg), 1234.5678), c.pong) << c.ping;
    }
}

TEST(Decode, TextsThatAreNoPingGetNoPong) {
    for (const std::string text : {"not json", "[1]", "null", R"({"t":1})", R"({"type":"ping","x":"1"})"}) {
        const auto msg = decode(text);
        EXPECT_FALSE(msg && std::holds_alternative<ping>(*msg)) << text;
    }
}

}  // namespace
}  // namespace lirvano::protocol
