#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "input/input_x11.hpp"
#include "input/keys.hpp"
#include "text/quote.hpp"

namespace lirvano {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// A keyboard map and an event log in place of an X server. Events read "key 38 down",
// "button 4 up", "motion 3 -4", "remap 200 0x61".
struct fakeServer {
    std::map<x11Keysym, x11Keycode> keymap = {
        {XK_a, 38}, {XK_0, 19}, {XK_Tab, 23}, {XK_Return, 36}, {XK_Shift_L, 50},
        {XK_Up, 111}, {XK_ISO_Level3_Shift, 108}, {XK_F12, 96},
    };
    std::vector<x11Keycode> spares = {200, 201, 202};
    std::vector<std::string> events;
    int opened = 0;
    int syncs = 0;
    Error openError;
    Error syncError;
    bool dropConnectionOnSync = false;

    x11OpenFunc opener();
};

class fakeDisplay final : public x11Display {
public:
    explicit fakeDisplay(fakeServer& server) : server(server) {}

    x11Keycode keycodeFor(x11Keysym sym) override {
        const auto found = server.keymap.find(sym);
        return found == server.keymap.end() ? 0 : found->second;
    }
    std::vector<x11Keycode> spareKeycodes() override { return server.spares; }
    void remap(x11Keycode code, x11Keysym sym) override {
        server.events.push_back("remap " + std::to_string(code) + " " + hexQ(sym));
    }
    void key(x11Keycode code, bool press) override {
        server.events.push_back("key " + std::to_string(code) + (press ? " down" : " up"));
    }
    void button(unsigned button, bool press) override {
        server.events.push_back("button " + std::to_string(button) + (press ? " down" : " up"));
    }
    void motion(int dx, int dy) override {
        server.events.push_back("motion " + std::to_string(dx) + " " + std::to_string(dy));
    }
    Error sync() override {
        ++server.syncs;
        if (server.dropConnectionOnSync) gone = true;
        return server.syncError;
    }
    bool connected() const override { return !gone; }

private:
    fakeServer& server;
    bool gone = false;
};

x11OpenFunc fakeServer::opener() {
    return [this]() -> Result<std::unique_ptr<x11Display>> {
        ++opened;
        if (openError) return openError;
        return std::unique_ptr<x11Display>(std::make_unique<fakeDisplay>(*this));
    };
}

class X11InputTest : public testing::Test {
protected:
    std::vector<std::string> takeEvents() { return std::exchange(server.events, {}); }

    fakeServer server;
    x11Input input{server.opener()};
};

TEST(X11Keysyms, EveryNameOfTheKeyTableHasItsOwnKeysym) {
    std::set<x11Keysym> seen;
    for (const keyRow& row : keyTable()) {
        const auto syms = keysymsForVirtualKey(row.virtualKey);
        ASSERT_FALSE(syms.empty()) << row.name;
        EXPECT_TRUE(seen.insert(syms.front()).second) << row.name << " shares its keysym";
    }
    EXPECT_EQ(seen.size(), 96u);
}

TEST(X11Keysyms, VirtualKeysMeanTheKeysOfTheLayout) {
    const struct {
        std::uint16_t virtualKey;
        std::vector<x11Keysym> syms;
    } cases[] = {
        {65, {XK_a}},        {90, {XK_z}},          {48, {XK_0}},
        {57, {XK_9}},        {112, {XK_F1}},        {123, {XK_F12}},
        {27, {XK_Escape}},   {8, {XK_BackSpace}},   {9, {XK_Tab}},
        {13, {XK_Return}},   {32, {XK_space}},      {20, {XK_Caps_Lock}},
        {44, {XK_Print}},    {145, {XK_Scroll_Lock}}, {19, {XK_Pause}},
        {45, {XK_Insert}},   {46, {XK_Delete}},     {36, {XK_Home}},
        {35, {XK_End}},      {33, {XK_Prior}},      {34, {XK_Next}},
        {37, {XK_Left}},     {38, {XK_Up}},         {39, {XK_Right}},
        {40, {XK_Down}},     {160, {XK_Shift_L}},   {161, {XK_Shift_R}},
        {162, {XK_Control_L}}, {163, {XK_Control_R}}, {164, {XK_Alt_L}},
        {165, {XK_Alt_R, XK_ISO_Level3_Shift}},
        {91, {XK_Super_L}},  {92, {XK_Super_R}},    {93, {XK_Menu}},
        {192, {XK_grave}},   {189, {XK_minus}},     {187, {XK_equal}},
        {219, {XK_bracketleft}}, {221, {XK_bracketright}}, {220, {XK_backslash}},
        {186, {XK_semicolon}}, {222, {XK_apostrophe}}, {188, {XK_comma}},
        {190, {XK_period}},  {191, {XK_slash}},
        {173, {XF86XK_AudioMute}}, {174, {XF86XK_AudioLowerVolume}}, {175, {XF86XK_AudioRaiseVolume}},
        {176, {XF86XK_AudioNext}}, {177, {XF86XK_AudioPrev}}, {178, {XF86XK_AudioStop}},
        {179, {XF86XK_AudioPlay}}, {166, {XF86XK_Back}}, {167, {XF86XK_Forward}},
    };
    for (const auto& c : cases) {
        const auto syms = keysymsForVirtualKey(c.virtualKey);
        EXPECT_EQ(std::vector<x11Keysym>(syms.begin(), syms.end()), c.syms) << c.virtualKey;
    }
    EXPECT_TRUE(keysymsForVirtualKey(0).empty());
    EXPECT_TRUE(keysymsForVirtualKey(0xFF).empty());
}

TEST(X11Keysyms, CharactersTypeAsLatin1OrUnicodeKeysyms) {
    const struct {
        char32_t rune;
        x11Keysym sym;
    } cases[] = {
        {U'a', 0x61},           {U' ', 0x20},           {U'~', 0x7E},
        {U'\u00E9', 0xE9},      {U'\u00A0', 0xA0},      {U'\u20AC', 0x010020AC},
        {U'\u0100', 0x01000100}, {U'\U0001F600', 0x0101F600}, {U'\x7F', 0x0100007F},
    };
    for (const auto& c : cases) EXPECT_EQ(keysymForRune(c.rune), c.sym) << hexQ(c.rune);
}

TEST_F(X11InputTest, KeysPressAndReleaseTheirKeycode) {
    EXPECT_FALSE(input.Key(65, keyAct::tap));
    EXPECT_THAT(takeEvents(), ElementsAre("key 38 down", "key 38 up"));
    EXPECT_FALSE(input.Key(160, keyAct::down));
    EXPECT_FALSE(input.Key(38, keyAct::tap));
    EXPECT_FALSE(input.Key(160, keyAct::up));
    EXPECT_THAT(takeEvents(), ElementsAre("key 50 down", "key 111 down", "key 111 up", "key 50 up"));
}

TEST_F(X11InputTest, AKeyGoesUpWhereItWentDownEvenAfterTheMapChanged) {
    EXPECT_FALSE(input.Key(48, keyAct::down));
    server.keymap[XK_0] = 90;
    EXPECT_FALSE(input.Key(48, keyAct::up));
    EXPECT_THAT(takeEvents(), ElementsAre("key 19 down", "key 19 up"));
}

TEST_F(X11InputTest, TheFirstKeysymTheLayoutHasIsUsed) {
    // No Alt_R in this map: AltGr's ISO_Level3_Shift stands in.
    EXPECT_FALSE(input.Key(165, keyAct::tap));
    EXPECT_THAT(takeEvents(), ElementsAre("key 108 down", "key 108 up"));
}

TEST_F(X11InputTest, AKeyTheLayoutLacksGetsASpareKeycode) {
    EXPECT_FALSE(input.Key(173, keyAct::tap));
    EXPECT_FALSE(input.Key(173, keyAct::tap));
    EXPECT_THAT(takeEvents(), ElementsAre("remap 200 0x1008ff12", "key 200 down", "key 200 up",
                                          "key 200 down", "key 200 up"));
}

TEST_F(X11InputTest, AVirtualKeyOutsideTheTableIsRefused) {
    EXPECT_EQ(input.Key(7, keyAct::tap).message(), "kode tombol virtual 7 tidak dikenal");
    EXPECT_THAT(takeEvents(), IsEmpty());
}

TEST_F(X11InputTest, TextTypesCharactersOnSpareKeycodesAndTabAndLineFeedAsKeys) {
    EXPECT_FALSE(input.Text("a\tb\r\n"));
    EXPECT_THAT(takeEvents(),
                ElementsAre("remap 200 0x61", "key 200 down", "key 200 up",  //
                            "key 23 down", "key 23 up",                      //
                            "remap 201 0x62", "key 201 down", "key 201 up",  //
                            "key 36 down", "key 36 up"));
}

TEST_F(X11InputTest, ACharacterKeepsItsSpareKeycodeForLaterTexts) {
    EXPECT_FALSE(input.Text("\u20AC\u20AC"));
    EXPECT_FALSE(input.Text("\U0001F600\u20AC"));
    EXPECT_THAT(takeEvents(), ElementsAre("remap 200 0x10020ac", "key 200 down", "key 200 up",
                                          "key 200 down", "key 200 up",  //
                                          "remap 201 0x101f600", "key 201 down", "key 201 up",
                                          "key 200 down", "key 200 up"));
}

TEST_F(X11InputTest, TheLeastRecentlyUsedSpareIsGivenTheNextCharacter) {
    EXPECT_FALSE(input.Text("abc"));
    EXPECT_FALSE(input.Text("ad"));
    const auto events = takeEvents();
    std::vector<std::string> remaps;
    for (const auto& e : events)
        if (e.starts_with("remap")) remaps.push_back(e);
    // "a" was typed last, so "d" takes the keycode of "b".
    EXPECT_THAT(remaps, ElementsAre("remap 200 0x61", "remap 201 0x62", "remap 202 0x63",
                                    "remap 201 0x64"));
}

TEST_F(X11InputTest, ALongTextWaitsOncePerRoundOfSpareKeycodes) {
    server.spares = {200, 201};
    EXPECT_FALSE(input.Text("abcdef"));
    // "c" and "e" need a keycode this text has typed with; the last sync ends the operation.
    EXPECT_EQ(server.syncs, 3);
    EXPECT_EQ(takeEvents().size(), 6u * 3);  // a remap, a press and a release per character
}

TEST_F(X11InputTest, AHeldSpareKeycodeIsNotGivenAway) {
    server.spares = {200, 201};
    EXPECT_FALSE(input.Key(174, keyAct::down));  // volume down: no key in this map
    EXPECT_FALSE(input.Text("xy"));
    EXPECT_FALSE(input.Key(174, keyAct::up));
    EXPECT_THAT(takeEvents(),
                ElementsAre("remap 200 0x1008ff11", "key 200 down",          //
                            "remap 201 0x78", "key 201 down", "key 201 up",  //
                            "remap 201 0x79", "key 201 down", "key 201 up",  //
                            "key 200 up"));
}

TEST_F(X11InputTest, WithoutSpareKeycodesTextIsRefused) {
    server.spares.clear();
    EXPECT_EQ(input.Text("a").message(), "keymap X11 tidak punya keycode kosong untuk karakter ini");
    EXPECT_FALSE(input.Text("\t"));  // real keys still work
}

TEST_F(X11InputTest, ButtonsAreOneTwoThree) {
    EXPECT_FALSE(input.Button(mouseButton::left, keyAct::tap));
    EXPECT_FALSE(input.Button(mouseButton::middle, keyAct::tap));
    EXPECT_FALSE(input.Button(mouseButton::right, keyAct::down));
    EXPECT_FALSE(input.Button(mouseButton::right, keyAct::up));
    EXPECT_THAT(takeEvents(), ElementsAre("button 1 down", "button 1 up", "button 2 down",
                                          "button 2 up", "button 3 down", "button 3 up"));
}

TEST_F(X11InputTest, MotionIsRelative) {
    EXPECT_FALSE(input.Move(5, -7));
    EXPECT_FALSE(input.Move(100000, -100000));
    EXPECT_THAT(takeEvents(), ElementsAre("motion 5 -7", "motion 32767 -32767"));
}

TEST_F(X11InputTest, WheelNotchesAreButtonClicksVerticalFirst) {
    EXPECT_FALSE(input.Wheel(-120, 240));
    EXPECT_THAT(takeEvents(), ElementsAre("button 4 down", "button 4 up", "button 4 down",
                                          "button 4 up", "button 6 down", "button 6 up"));
    EXPECT_FALSE(input.Wheel(120, -120));
    EXPECT_THAT(takeEvents(), ElementsAre("button 5 down", "button 5 up", "button 7 down",
                                          "button 7 up"));
}

TEST_F(X11InputTest, SmallWheelAmountsAddUpPerAxis) {
    EXPECT_FALSE(input.Wheel(0, 50));
    EXPECT_FALSE(input.Wheel(-100, 50));
    EXPECT_THAT(takeEvents(), IsEmpty());
    EXPECT_FALSE(input.Wheel(-30, 20));
    EXPECT_THAT(takeEvents(), ElementsAre("button 4 down", "button 4 up", "button 6 down",
                                          "button 6 up"));
}

TEST(WheelAccumulator, KeepsWhatDoesNotFillANotch) {
    const struct {
        std::vector<std::int64_t> amounts;
        std::vector<std::int64_t> notches;
        std::int64_t rest;
    } cases[] = {
        {{120}, {1}, 0},
        {{-120}, {-1}, 0},
        {{60, 60}, {0, 1}, 0},
        {{250}, {2}, 10},
        {{-250}, {-2}, -10},
        {{40, 40, 40, 40}, {0, 0, 1, 0}, 40},
        {{100, -30}, {0, 0}, 70},
        {{-100, 220}, {0, 1}, 0},
        {{1, 119}, {0, 1}, 0},
        // Bounded to 20 notches a call; what lies beyond is dropped.
        {{3000}, {20}, 0},
        {{INT64_MAX, INT64_MIN}, {20, -20}, 0},
    };
    for (const auto& c : cases) {
        wheelAccumulator wheel;
        std::vector<std::int64_t> notches;
        for (const auto amount : c.amounts) notches.push_back(wheel.add(amount));
        EXPECT_EQ(notches, c.notches) << testing::PrintToString(c.amounts);
        EXPECT_EQ(wheel.rest(), c.rest) << testing::PrintToString(c.amounts);
    }
}

TEST(X11InputDisplay, WithoutADisplayEveryOperationSaysWhyAndTriesAgainNextTime) {
    fakeServer server;
    server.openError = Error("kontrol keyboard/mouse butuh sesi X11 (DISPLAY tidak tersedia)");
    x11Input input(server.opener());
    const std::string want = server.openError.message();
    EXPECT_EQ(input.Button(mouseButton::left, keyAct::tap).message(), want);
    EXPECT_EQ(input.Key(65, keyAct::tap).message(), want);
    EXPECT_EQ(input.Move(1, 1).message(), want);
    EXPECT_EQ(input.Text("a").message(), want);
    EXPECT_EQ(input.Wheel(0, 120).message(), want);
    EXPECT_EQ(server.opened, 5);

    server.openError = Error();
    EXPECT_FALSE(input.Move(1, 1));
    EXPECT_FALSE(input.Move(2, 2));
    EXPECT_EQ(server.opened, 6);
    EXPECT_THAT(server.events, ElementsAre("motion 1 1", "motion 2 2"));
}

TEST(X11InputDisplay, ALostConnectionIsReportedAndOpenedAfresh) {
    fakeServer server;
    x11Input input(server.opener());
    EXPECT_FALSE(input.Text("a"));
    server.syncError = Error("koneksi ke server X11 terputus");
    server.dropConnectionOnSync = true;
    EXPECT_EQ(input.Move(1, 1).message(), "koneksi ke server X11 terputus");
    server.syncError = Error();
    server.dropConnectionOnSync = false;
    // The new connection starts with a fresh map: "a" is given a spare again.
    EXPECT_FALSE(input.Text("a"));
    EXPECT_EQ(server.opened, 2);
    EXPECT_THAT(server.events, ElementsAre("remap 200 0x61", "key 200 down", "key 200 up",
                                           "motion 1 1",  //
                                           "remap 200 0x61", "key 200 down", "key 200 up"));
}

TEST(X11InputDisplay, ARefusedRequestIsTheOperationsError) {
    fakeServer server;
    x11Input input(server.opener());
    server.syncError = Error("server X11 menolak input: BadValue");
    EXPECT_EQ(input.Key(65, keyAct::tap).message(), "server X11 menolak input: BadValue");
    server.syncError = Error();
    EXPECT_FALSE(input.Key(65, keyAct::tap));
    EXPECT_EQ(server.opened, 1);
}

}  // namespace
}  // namespace lirvano
