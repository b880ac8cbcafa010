#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <type_traits>
#include <variant>
#include <string>
#include <vector>

#include "input/input.hpp"
#include "input/keys.hpp"
#include "protocol/inbound.hpp"
#include "text/json.hpp"
#include "recording_input.hpp"

namespace lirvano {
namespace {

// One inbound message; absent members are empty or 0, as the reader leaves them.
struct msg {
    std::string type;
    std::string k, b, a, s;
    std::int64_t x = 0, y = 0;
};

// What the reader learns of one message: whether the decoder gives its type as input
// (protocol/inbound.hpp), and the interpreter's error.
struct handleResult {
    bool handled = false;
    Error err;
};

// The decoded input of m's type, with m's members.
std::optional<protocol::input> inputOf(const msg& m) {
    auto decoded = protocol::decode(jsonObject({{"type", jsonString(m.type)}}));
    if (!decoded || !std::holds_alternative<protocol::input>(*decoded)) return std::nullopt;
    auto in = std::get<protocol::input>(std::move(*decoded));
    std::visit(
        [&m](auto& fields) {
            using kind = std::decay_t<decltype(fields)>;
            if constexpr (std::is_same_v<kind, protocol::keyPress>) fields = {m.k, m.a};
            if constexpr (std::is_same_v<kind, protocol::buttonPress>) fields = {m.b, m.a};
            if constexpr (std::is_same_v<kind, protocol::pointerMove>) fields = {m.x, m.y};
            if constexpr (std::is_same_v<kind, protocol::wheelTurn>) fields = {m.x, m.y};
            if constexpr (std::is_same_v<kind, protocol::typedText>) fields = {m.s};
        },
        in);
    return in;
}

handleResult send(inputSession& session, const msg& m) {
    const auto in = inputOf(m);
    if (!in) return {false, Error()};
    return {true, session.handle(*in)};
}

std::string repeat(std::string_view unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

struct handleCase {
    const char* name;
    std::vector<msg> messages;        // sent in order; the result of the last one is checked
    bool handled;
    std::string error;                // expected error text of the last message, "" = none
    std::vector<std::string> calls;   // every injector call of all messages
};

// Test names and failure messages show the case's name instead of its bytes.
void PrintTo(const handleCase& c, std::ostream* os) { *os << c.name; }

class HandleTest : public testing::TestWithParam<handleCase> {};

TEST_P(HandleTest, CallsInjectorAndGivesError) {
    const handleCase& c = GetParam();
    recordingInput injector;
    inputSession session(&injector);
    handleResult last;
    for (const msg& m : c.messages) last = send(session, m);
    EXPECT_EQ(last.handled, c.handled);
    EXPECT_EQ(last.err.message(), c.error);
    EXPECT_EQ(injector.calls, c.calls);
}

const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, four bytes

INSTANTIATE_TEST_SUITE_P(
    Messages, HandleTest,
    testing::Values(
        handleCase{"KeyTap", {{.type = "key", .k = "KeyA"}}, true, "", {"Key 65 tap"}},
        handleCase{"KeyExplicitTap", {{.type = "key", .k = "Enter", .a = "t"}}, true, "", {"Key 13 tap"}},
        handleCase{"KeyNameIsCaseSensitive", {{.type = "key", .k = "keya"}}, true,
                   "tombol tidak dikenal \"keya\"", {}},
        handleCase{"KeyNameQuoted", {{.type = "key", .k = "a\"b\\\n\x01"}}, true,
                   "tombol tidak dikenal \"a\\\"b\\\\\\n\\x01\"", {}},
        handleCase{"KeyCheckedBeforeAction", {{.type = "key", .k = "Nope", .a = "x"}}, true,
                   "tombol tidak dikenal \"Nope\"", {}},
        handleCase{"KeyBadAction", {{.type = "key", .k = "KeyA", .a = "down"}}, true,
                   "aksi tidak dikenal \"down\"", {}},
        handleCase{"KeyDownTwiceUpTwice",
                   {{.type = "key", .k = "F10", .a = "d"}, {.type = "key", .k = "F10", .a = "d"},
                    {.type = "key", .k = "F10", .a = "u"}, {.type = "key", .k = "F10", .a = "u"}},
                   true, "", {"Key 121 down", "Key 121 up"}},
        handleCase{"KeyUpWithoutDown", {{.type = "key", .k = "ShiftLeft", .a = "u"}}, true, "", {}},
        handleCase{"TapThroughHeldKey",
                   {{.type = "key", .k = "ShiftLeft", .a = "d"}, {.type = "key", .k = "ShiftLeft"},
                    {.type = "key", .k = "ShiftLeft", .a = "u"}},
                   true, "", {"Key 160 down", "Key 160 tap", "Key 160 up"}},
        handleCase{"ButtonDefaultsToLeftTap", {{.type = "btn"}}, true, "", {"Button 0 tap"}},
        handleCase{"ButtonUnknown", {{.type = "btn", .b = "side"}}, true,
                   "tombol mouse tidak dikenal \"side\"", {}},
        handleCase{"KeyLongNameCutAtACharacter", {{.type = "key", .k = "a" + repeat("\u00e9", 100)}}, true,
                   "tombol tidak dikenal \"a" + repeat("\u00e9", 31) + "\"\u2026", {}},
        handleCase{"ButtonLongNameCut", {{.type = "btn", .b = repeat("b", 5000)}}, true,
                   "tombol mouse tidak dikenal \"" + repeat("b", 64) + "\"\u2026", {}},
        handleCase{"ButtonNameIsCaseSensitive", {{.type = "btn", .b = "Left"}}, true,
                   "tombol mouse tidak dikenal \"Left\"", {}},
        handleCase{"ButtonCheckedBeforeAction", {{.type = "btn", .b = "side", .a = "x"}}, true,
                   "tombol mouse tidak dikenal \"side\"", {}},
        handleCase{"ButtonBadAction", {{.type = "btn", .b = "right", .a = "D"}}, true,
                   "aksi tidak dikenal \"D\"", {}},
        handleCase{"ButtonDownTwiceUpTwice",
                   {{.type = "btn", .b = "middle", .a = "d"}, {.type = "btn", .b = "middle", .a = "d"},
                    {.type = "btn", .b = "middle", .a = "u"}, {.type = "btn", .b = "middle", .a = "u"}},
                   true, "", {"Button 2 down", "Button 2 up"}},
        handleCase{"ButtonsTrackedApart",
                   {{.type = "btn", .b = "right", .a = "d"}, {.type = "btn", .b = "left", .a = "u"},
                    {.type = "btn", .b = "right", .a = "u"}},
                   true, "", {"Button 1 down", "Button 1 up"}},
        handleCase{"MoveClamped", {{.type = "move", .x = 5000, .y = -7}}, true, "", {"Move 2000 -7"}},
        handleCase{"MoveClampedNegative", {{.type = "move", .x = -2001, .y = 2000}}, true, "",
                   {"Move -2000 2000"}},
        handleCase{"MoveZeroIgnored", {{.type = "move"}}, true, "", {}},
        handleCase{"MoveOneAxis", {{.type = "move", .y = 1}}, true, "", {"Move 0 1"}},
        handleCase{"WheelClamped", {{.type = "wheel", .y = -3000}}, true, "", {"Wheel 0 -2400"}},
        handleCase{"WheelBothAxes", {{.type = "wheel", .x = 2401, .y = 120}}, true, "", {"Wheel 2400 120"}},
        handleCase{"WheelZeroIgnored", {{.type = "wheel"}}, true, "", {}},
        handleCase{"TextPassedUnchanged", {{.type = "text", .s = " halo\n\t "}}, true, "", {"Text  halo\n\t "}},
        handleCase{"TextC0ControlsDropped", {{.type = "text", .s = std::string("a\r\nb\x1B[2J\x08\0c\x7F", 12)}},
                   true, "", {"Text a\nb[2Jc"}},
        handleCase{"TextC1ControlsDropped", {{.type = "text", .s = "x\xC2\x9By\xC2\x85z\xC2\xA0"}}, true, "",
                   {"Text xyz\xC2\xA0"}},
        handleCase{"TextOnlyControlsIgnored", {{.type = "text", .s = "\r\x1B"}}, true, "", {}},
        handleCase{"TextEmptyIgnored", {{.type = "text"}}, true, "", {}},
        handleCase{"TextInvalidUtf8Ignored", {{.type = "text", .s = "ab\xFF"}}, true, "", {}},
        handleCase{"Text2000Runes", {{.type = "text", .s = repeat("a", 2000)}}, true, "",
                   {"Text " + repeat("a", 2000)}},
        handleCase{"Text2000Emoji", {{.type = "text", .s = repeat(emoji, 2000)}}, true, "",
                   {"Text " + repeat(emoji, 2000)}},
        handleCase{"Text2001Runes", {{.type = "text", .s = repeat("é", 2001)}}, true,
                   "teks terlalu panjang (maks 2000 karakter)", {}},
        handleCase{"Text2001Emoji", {{.type = "text", .s = repeat(emoji, 2001)}}, true,
                   "teks terlalu panjang (maks 2000 karakter)", {}},
        handleCase{"TypeIsCaseSensitive", {{.type = "Key", .k = "KeyA"}}, false, "", {}},
        handleCase{"OtherTypeUnhandled", {{.type = "hello"}}, false, "", {}},
        handleCase{"ReleaseMessage",
                   {{.type = "key", .k = "KeyA", .a = "d"}, {.type = "btn", .a = "d"}, {.type = "release"}},
                   true, "", {"Key 65 down", "Button 0 down", "Key 65 up", "Button 0 up"}},
        handleCase{"LockCallsTheLock", {{.type = "lock"}}, true, "", {"Lock"}},
        handleCase{"LockKeepsHeldKeys",
                   {{.type = "key", .k = "ControlLeft", .a = "d"}, {.type = "lock"}, {.type = "release"}},
                   true, "", {"Key 162 down", "Lock", "Key 162 up"}},
        handleCase{"LockTypeIsCaseSensitive", {{.type = "Lock"}}, false, "", {}},
        handleCase{"ReleaseAfterReleaseCallsNothing",
                   {{.type = "key", .k = "KeyA", .a = "d"}, {.type = "release"}, {.type = "release"}},
                   true, "", {"Key 65 down", "Key 65 up"}}),
    [](const testing::TestParamInfo<handleCase>& info) { return std::string(info.param.name); });

TEST(InputOff, EveryInputTypeGivesTheSameError) {
    inputSession session(nullptr);
    for (const char* type : {"btn", "key", "move", "text", "wheel", "release", "lock"}) {
        const handleResult r = send(session, {.type = type, .k = "KeyA", .x = 1});
        EXPECT_TRUE(r.handled) << type;
        EXPECT_EQ(r.err.message(), "kontrol keyboard/mouse dimatikan di agent") << type;
    }
    EXPECT_FALSE(session.releaseAll());
}

TEST(InputOff, OtherTypesStayUnhandledWithoutError) {
    inputSession session(nullptr);
    for (const char* type : {"Key", "hello", "ping", ""}) {
        const handleResult r = send(session, {.type = type});
        EXPECT_FALSE(r.handled) << type;
        EXPECT_FALSE(r.err) << type;
    }
}

TEST(InputSession, FailedDownStaysRecordedAndIsReleased) {
    recordingInput injector;
    injector.failing = {"Key 65 down"};
    inputSession session(&injector);
    EXPECT_EQ(send(session, {.type = "key", .k = "KeyA", .a = "d"}).err.message(), "gagal: Key 65 down");
    EXPECT_FALSE(send(session, {.type = "key", .k = "KeyA", .a = "d"}).err);  // still held
    EXPECT_FALSE(session.releaseAll());
    EXPECT_EQ(injector.calls, (std::vector<std::string>{"Key 65 down", "Key 65 up"}));
}

TEST(InputSession, InjectorErrorPassesUnchanged) {
    recordingInput injector;
    injector.failing = {"Move 1 2"};
    inputSession session(&injector);
    const handleResult r = send(session, {.type = "move", .x = 1, .y = 2});
    EXPECT_TRUE(r.handled);
    EXPECT_EQ(r.err.message(), "gagal: Move 1 2");
}

TEST(ReleaseAll, KeysThenButtonsTapsNotReleased) {
    recordingInput injector;
    inputSession session(&injector);
    send(session, {.type = "key", .k = "ShiftLeft", .a = "d"});
    send(session, {.type = "btn", .b = "right", .a = "d"});
    send(session, {.type = "key", .k = "ControlLeft", .a = "d"});
    send(session, {.type = "key", .k = "KeyB"});
    injector.calls.clear();

    EXPECT_FALSE(session.releaseAll());
    ASSERT_EQ(injector.calls.size(), 3u);
    EXPECT_EQ((std::set<std::string>{injector.calls[0], injector.calls[1]}),
              (std::set<std::string>{"Key 160 up", "Key 162 up"}));
    EXPECT_EQ(injector.calls[2], "Button 1 up");
}

TEST(ReleaseAll, KeepsFirstErrorAndEmptiesBothRecords) {
    recordingInput injector;
    inputSession session(&injector);
    send(session, {.type = "key", .k = "KeyA", .a = "d"});
    send(session, {.type = "key", .k = "KeyB", .a = "d"});
    send(session, {.type = "btn", .b = "left", .a = "d"});
    send(session, {.type = "btn", .b = "middle", .a = "d"});
    injector.failing = {"Key 65 up", "Key 66 up", "Button 0 up", "Button 2 up"};
    injector.calls.clear();

    const Error err = session.releaseAll();
    ASSERT_EQ(injector.calls.size(), 4u);
    EXPECT_EQ(err.message(), "gagal: " + injector.calls[0]);
    EXPECT_EQ(injector.calls[2].rfind("Button", 0), 0u);
    EXPECT_EQ(injector.calls[3].rfind("Button", 0), 0u);

    injector.calls.clear();
    EXPECT_FALSE(session.releaseAll());
    EXPECT_TRUE(injector.calls.empty());
    // Both records are empty, so a new "down" reaches the injector again.
    send(session, {.type = "key", .k = "KeyA", .a = "d"});
    send(session, {.type = "btn", .b = "left", .a = "d"});
    EXPECT_EQ(injector.calls, (std::vector<std::string>{"Key 65 down", "Button 0 down"}));
}

TEST(ReleaseAll, FirstErrorMayComeFromAButton) {
    recordingInput injector;
    inputSession session(&injector);
    send(session, {.type = "key", .k = "KeyA", .a = "d"});
    send(session, {.type = "btn", .b = "right", .a = "d"});
    injector.failing = {"Button 1 up"};
    EXPECT_EQ(session.releaseAll().message(), "gagal: Button 1 up");
}

TEST(ParseAct, Table) {
    const std::pair<const char*, keyAct> ok[] = {
        {"", keyAct::tap}, {"t", keyAct::tap}, {"d", keyAct::down}, {"u", keyAct::up}};
    for (const auto& [text, act] : ok) {
        const auto r = parseAct(text);
        ASSERT_TRUE(r) << text;
        EXPECT_EQ(*r, act) << text;
    }
    for (const char* bad : {"D", "down", " d", "tu"})
        EXPECT_EQ(parseAct(bad).error().message(), std::string("aksi tidak dikenal \"") + bad + "\"");
}

TEST(ParseButton, Table) {
    const std::pair<const char*, mouseButton> ok[] = {{"", mouseButton::left},
                                                     {"left", mouseButton::left},
                                                     {"right", mouseButton::right},
                                                     {"middle", mouseButton::middle}};
    for (const auto& [text, button] : ok) {
        const auto r = parseButton(text);
        ASSERT_TRUE(r) << text;
        EXPECT_EQ(*r, button) << text;
    }
    EXPECT_EQ(parseButton("Left").error().message(), "tombol mouse tidak dikenal \"Left\"");
}

using keyEntry = std::pair<std::string, std::uint16_t>;

TEST(KeyNames, AllNamesInTableOrder) {
    std::vector<keyEntry> expected = {
        {"Escape", 27},           {"Backspace", 8},         {"Tab", 9},
        {"Enter", 13},            {"Space", 32},            {"CapsLock", 20},
        {"PrintScreen", 44},      {"ScrollLock", 145},      {"Pause", 19},
        {"Insert", 45},           {"Delete", 46},           {"Home", 36},
        {"End", 35},              {"PageUp", 33},           {"PageDown", 34},
        {"ArrowLeft", 37},        {"ArrowUp", 38},          {"ArrowRight", 39},
        {"ArrowDown", 40},        {"ShiftLeft", 160},       {"ShiftRight", 161},
        {"ControlLeft", 162},     {"ControlRight", 163},    {"AltLeft", 164},
        {"AltRight", 165},        {"MetaLeft", 91},         {"MetaRight", 92},
        {"ContextMenu", 93},      {"Backquote", 192},       {"Minus", 189},
        {"Equal", 187},           {"BracketLeft", 219},     {"BracketRight", 221},
        {"Backslash", 220},       {"Semicolon", 186},       {"Quote", 222},
        {"Comma", 188},           {"Period", 190},          {"Slash", 191},
        {"AudioVolumeMute", 173}, {"AudioVolumeDown", 174}, {"AudioVolumeUp", 175},
        {"MediaTrackNext", 176},  {"MediaTrackPrevious", 177}, {"MediaStop", 178},
        {"MediaPlayPause", 179},  {"BrowserBack", 166},     {"BrowserForward", 167},
    };
    const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (int i = 0; i < 26; ++i) expected.emplace_back(std::string("Key") + letters[i], 65 + i);
    for (int i = 0; i < 10; ++i) expected.emplace_back("Digit" + std::to_string(i), 48 + i);
    for (int n = 1; n <= 12; ++n) expected.emplace_back("F" + std::to_string(n), 111 + n);

    std::vector<keyEntry> table;
    for (const keyRow& row : keyTable()) table.emplace_back(row.name, row.virtualKey);
    EXPECT_EQ(table, expected);
    for (const auto& [name, code] : expected) {
        EXPECT_EQ(lookupKey(name), code) << name;
        ASSERT_NE(keyByVirtualKey(code), nullptr) << name;
        EXPECT_EQ(keyByVirtualKey(code)->name, name);
    }
}

TEST(KeyNames, SpotChecksAndMisses) {
    EXPECT_EQ(lookupKey("KeyZ"), 90);
    EXPECT_EQ(lookupKey("Digit0"), 48);
    EXPECT_EQ(lookupKey("F1"), 112);
    EXPECT_EQ(lookupKey("F12"), 123);
    for (const char* miss : {"", "F0", "F13", "F01", "KeyAA", "Digit10", "escape", "Numpad1"})
        EXPECT_EQ(lookupKey(miss), std::nullopt) << miss;
}

TEST(ExtendedKeys, TheTwentyFiveCodes) {
    const std::set<std::uint16_t> expected = {33,  34,  35,  36,  37,  38,  39,  40,  44,
                                              45,  46,  91,  92,  93,  163, 165, 166, 167,
                                              173, 174, 175, 176, 177, 178, 179};
    std::set<std::uint16_t> extended;
    for (const keyRow& row : keyTable()) {
        if (row.extended) extended.insert(row.virtualKey);
        EXPECT_EQ(isExtendedKey(row.virtualKey), row.extended) << row.name;
    }
    EXPECT_EQ(extended, expected);
    EXPECT_TRUE(isExtendedKey(163));
    EXPECT_FALSE(isExtendedKey(162));
    EXPECT_FALSE(isExtendedKey(13));
}

}  // namespace
}  // namespace lirvano
