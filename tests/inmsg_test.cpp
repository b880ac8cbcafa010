#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "protocol/inmsg.hpp"

namespace lirvano {
namespace {

std::string describe(const std::optional<inMsg>& msg) {
    if (!msg) return "unreadable";
    return "{Type=" + msg->Type + " K=" + msg->K + " A=" + msg->A + " S=" + msg->S + " B=" + msg->B +
           " X=" + std::to_string(msg->X) + " Y=" + std::to_string(msg->Y) + " On=" + (msg->On ? "true" : "false") +
           " Need=" + std::to_string(msg->Need) + "}";
}

bool same(const std::optional<inMsg>& a, const std::optional<inMsg>& b) {
    if (!a || !b) return !a && !b;
    return std::tie(a->Type, a->K, a->A, a->S, a->B, a->X, a->Y, a->On, a->Need) ==
           std::tie(b->Type, b->K, b->A, b->S, b->B, b->X, b->Y, b->On, b->Need);
}

inMsg record(std::string type) {
    inMsg msg;
    msg.Type = std::move(type);
    return msg;
}

template <class Change>
inMsg record(std::string type, Change change) {
    auto msg = record(std::move(type));
    change(msg);
    return msg;
}

struct decodeCase {
    std::string text;
    std::optional<inMsg> want;  // nullopt: unreadable
};

const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD

TEST(InMsg, ReadsRecordsTheWayThePageWritesThem) {
    const std::vector<decodeCase> cases{
        {R"({"type":"key","k":"Enter","a":"down"})", record("key", [](inMsg& m) { m.K = "Enter"; m.A = "down"; })},
        {R"({"type":"move","x":-12,"y":7})", record("move", [](inMsg& m) { m.X = -12; m.Y = 7; })},
        {R"({"type":"audio","on":true})", record("audio", [](inMsg& m) { m.On = true; })},
        {R"({"type":"btn","b":"left","a":"up"})", record("btn", [](inMsg& m) { m.B = "left"; m.A = "up"; })},
        {R"({"type":"text","s":"halo"})", record("text", [](inMsg& m) { m.S = "halo"; })},
        {R"({"type":"sync","need":240})", record("sync", [](inMsg& m) { m.Need = 240; })},
        {" \t\r\n{ \"type\" : \"ping\" , \"t\" : 1 } \n", record("ping")},
        {"null", inMsg{}},
        {" null ", inMsg{}},
        {"{}", inMsg{}},
        {R"({"x":-9223372036854775808,"y":9223372036854775807})",
         record("", [](inMsg& m) { m.X = INT64_MIN; m.Y = INT64_MAX; })},
        {R"({"x":-0,"y":0})", inMsg{}},
    };
    for (const auto& c : cases) {
        const auto got = decodeInMsg(c.text);
        EXPECT_TRUE(same(got, c.want)) << c.text << "\n got  " << describe(got) << "\n want " << describe(c.want);
    }
}

TEST(InMsg, MatchesKeysWithoutRegardToCaseInDocumentOrder) {
    const std::vector<decodeCase> cases{
        {R"({"TYPE":"key","K":"a","Type":"text"})", record("text", [](inMsg& m) { m.K = "a"; })},
        {R"({"tYpE":"x","On":true,"ON":false})", record("x")},
        {R"({"\u0074ype":"key"})", record("key")},                               // escaped key
        {R"({"\u212a":"a"})", record("", [](inMsg& m) { m.K = "a"; })},          // Kelvin sign folds to k
        {"{\"\xE2\x84\xAA\":\"b\"}", record("", [](inMsg& m) { m.K = "b"; })},    // ... written raw
        {"{\"\xC5\xBF\":\"c\"}", record("", [](inMsg& m) { m.S = "c"; })},        // long s folds to s
        {R"({"type":"a","type":null})", record("a")},                             // null keeps the value
        {R"({"x":5,"X":null,"on":true,"on":null})", record("", [](inMsg& m) { m.X = 5; m.On = true; })},
        {R"({"zzz":[1,{"type":"no"},"x",null,true],"type":"key","tt":{"a":1.5e3}})", record("key")},
        {"{\"k\\u0000\":\"a\",\"\xC4\xB7\":\"b\",\"kk\":1}", inMsg{}},             // near misses are unknown
    };
    for (const auto& c : cases) {
        const auto got = decodeInMsg(c.text);
        EXPECT_TRUE(same(got, c.want)) << c.text << "\n got  " << describe(got) << "\n want " << describe(c.want);
    }
}

TEST(InMsg, DecodesStringsAndReplacesInvalidUtf8) {
    const std::vector<decodeCase> cases{
        {R"({"s":"a\tb\nc\/d\"e\\f\bg\fh\ri"})", record("", [](inMsg& m) { m.S = "a\tb\nc/d\"e\\f\bg\fh\ri"; })},
        {R"({"s":"\u00e9\u20AC"})", record("", [](inMsg& m) { m.S = "\xC3\xA9\xE2\x82\xAC"; })},
        {R"({"s":"\ud83d\ude00"})", record("", [](inMsg& m) { m.S = "\xF0\x9F\x98\x80"; })},
        {R"({"s":"\ud800x"})", record("", [](inMsg& m) { m.S = replacement + "x"; })},
        {R"({"s":"\udc00\ud800"})", record("", [](inMsg& m) { m.S = replacement + replacement; })},
        {R"({"s":"\ud800\u0041"})", record("", [](inMsg& m) { m.S = replacement + "A"; })},
        {"{\"s\":\"a\xFF" "b\"}", record("", [](inMsg& m) { m.S = "a" + replacement + "b"; })},
        {"{\"s\":\"\xED\xA0\x80\"}", record("", [](inMsg& m) { m.S = replacement + replacement + replacement; })},
        {"{\"s\":\"\xE2\x82\"}", record("", [](inMsg& m) { m.S = replacement + replacement; })},
        {"{\"s\":\"\xF0\x9F\x98\x80 ok\"}", record("", [](inMsg& m) { m.S = "\xF0\x9F\x98\x80 ok"; })},
    };
    for (const auto& c : cases) {
        const auto got = decodeInMsg(c.text);
        EXPECT_TRUE(same(got, c.want)) << c.text << "\n got  " << describe(got) << "\n want " << describe(c.want);
    }
}

TEST(InMsg, WrongTypesMakeTheWholeMessageUnreadable) {
    for (const std::string text : {
             R"({"type":1})", R"({"type":true})", R"({"type":{}})", R"({"type":["ping"]})",
             R"({"type":"ping","x":"1"})", R"({"x":1.5})", R"({"y":1e3})", R"({"x":1E3})", R"({"x":-0.0})",
             R"({"x":1.0})", R"({"y":9223372036854775808})", R"({"x":-9223372036854775809})",
             R"({"x":true})", R"({"x":[1]})", R"({"x":{}})", R"({"on":1})", R"({"on":"true"})",
             R"({"on":{}})", R"({"k":5})", R"({"b":false})", R"({"K":1})", R"({"type":"sync","need":"5"})",
             R"({"need":1.5})",
             "[]", R"([{"type":"ping"}])", R"("ping")", "42", "true", "-1",
         }) {
        EXPECT_FALSE(decodeInMsg(text).has_value()) << text;
    }
}

TEST(InMsg, SyntaxErrorsMakeTheMessageUnreadable) {
    for (const std::string text : {
             "", "   ", R"({"type":"ping"} x)", R"({"type":"ping"}{})", R"({"type":"ping",})",
             R"({"type":'ping'})", R"({type:"ping"})", "{\"type\":\"pi\x01ng\"}", R"({"x":01})",
             R"({"x":+1})", R"({"x":1.})", R"({"x":.5})", R"({"x":1e})", R"({"x":-})", R"({"type":"ping")",
             R"({"s":"\x"})", R"({"s":"\u12"})", R"({"s":"\u12g4"})", R"({"x":NaN})", R"({"on":True})",
             R"({"a":nul})", R"({"a" "b"})", R"({"a":1 "b":2})", R"({,"a":1})", R"([1,])", "{\"s\":\"a\nb\"}",
             "nulll", "{\"z\":[1,2}", "{\"z\":{\"a\":1]}",
         }) {
        EXPECT_FALSE(decodeInMsg(text).has_value()) << text;
    }
}

TEST(InMsg, AcceptsNestingUpTo10000Levels) {
    const auto nested = [](std::size_t levels) {
        return R"({"type":"key","z":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
    };
    EXPECT_TRUE(decodeInMsg(nested(9999)).has_value());  // with the outer object: 10000
    EXPECT_FALSE(decodeInMsg(nested(10000)).has_value());
}

struct pongCase {
    std::string ping;
    std::string pong;
};

TEST(InMsg, PongCarriesThePingsTimeAsTheSameJsonValue) {
    const std::vector<pongCase> cases{
        {R"({"type":"ping","t":1234.5})", R"({"now":1234.568,"t":1234.5,"type":"pong"})"},
        {R"({"type":"ping"})", R"({"now":1234.568,"t":null,"type":"pong"})"},
        {R"({"type":"ping","t":null})", R"({"now":1234.568,"t":null,"type":"pong"})"},
        {R"({"type":"ping","t":1e3})", R"({"now":1234.568,"t":1e3,"type":"pong"})"},
        {R"({"type":"ping","t":-0.0})", R"({"now":1234.568,"t":-0.0,"type":"pong"})"},
        {R"({"type":"ping","t":1,"T":2})", R"({"now":1234.568,"t":2,"type":"pong"})"},
        {R"({"T":"x","type":"ping"})", R"({"now":1234.568,"t":"x","type":"pong"})"},
        {"{\"type\":\"ping\",\"t\": { \"a\" : [1, 2] ,\n \"b\" : \"x y\" } }",
         R"({"now":1234.568,"t":{"a":[1,2],"b":"x y"},"type":"pong"})"},
        {R"({"type":"ping","t":"<a&b>"})", R"({"now":1234.568,"t":"\u003ca\u0026b\u003e","type":"pong"})"},
        {"{\"type\":\"ping\",\"t\":\"\\u2028 \xE2\x80\xA9 \xE2\x80\xA8\"}", R"({"now":1234.568,"t":"\u2028 \u2029 \u2028","type":"pong"})"},
        {R"({"type":"ping","t":"\"q\" \\ \/ \u00e9"})", R"({"now":1234.568,"t":"\"q\" \\ \/ \u00e9","type":"pong"})"},
        {R"({"type":"ping","t":[" a ",{"k":" <b> "}]})", R"({"now":1234.568,"t":[" a ",{"k":" \u003cb\u003e "}],"type":"pong"})"},
        {"{\"type\":\"ping\",\"t\":\"a\xFF" "b\"}", "{\"now\":1234.568,\"t\":\"a\xFF" "b\",\"type\":\"pong\"}"},  // bytes as sent
        {"not json", R"({"now":1234.568,"t":null,"type":"pong"})"},
        {"[1]", R"({"now":1234.568,"t":null,"type":"pong"})"},
        {"null", R"({"now":1234.568,"t":null,"type":"pong"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(pongReply(c.ping, 1234.5678), c.pong) << c.ping;
}

}  // namespace
}  // namespace lirvano
