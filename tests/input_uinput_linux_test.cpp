#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "input/input_uinput.hpp"
#include "input/keys.hpp"

namespace lirvano {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// The kernel's side of /dev/uinput: what the device announced, and every event written
// after UI_DEV_CREATE as "key 30 1", "rel 0 -7", "syn".
struct fakeKernelState {
    int opens = 0, closes = 0, creates = 0, destroys = 0, waits = 0;
    std::set<int> evBits, keyBits, relBits;
    std::string name;
    std::uint16_t bustype = 0;
    std::vector<std::string> events;
    int openResult = 7;                      // a descriptor, or -errno
    std::map<unsigned long, int> failingIoctl;  // request -> -errno
    int failWritesFrom = -1;                 // the event number from which writes fail
};

class fakeKernel final : public uinputKernel {
public:
    explicit fakeKernel(fakeKernelState& state) : state(state) {}
    int openDevice() override {
        ++state.opens;
        return state.openResult;
    }
    int control(int fd, unsigned long request, int value) override {
        EXPECT_EQ(fd, state.openResult);
        if (const auto failing = state.failingIoctl.find(request); failing != state.failingIoctl.end())
            return failing->second;
        if (request == UI_SET_EVBIT) state.evBits.insert(value);
        else if (request == UI_SET_KEYBIT) state.keyBits.insert(value);
        else if (request == UI_SET_RELBIT) state.relBits.insert(value);
        else if (request == UI_DEV_CREATE) ++state.creates;
        else if (request == UI_DEV_DESTROY) ++state.destroys;
        else ADD_FAILURE() << "unexpected ioctl " << request;
        return 0;
    }
    int setup(int, const uinput_setup& setup) override {
        state.name = setup.name;
        state.bustype = setup.id.bustype;
        return 0;
    }
    int send(int, const input_event& event) override {
        EXPECT_EQ(state.creates, 1) << "events only after the device exists";
        if (state.failWritesFrom >= 0 && static_cast<int>(state.events.size()) >= state.failWritesFrom) return -ENODEV;
        if (event.type == EV_SYN) state.events.push_back("syn");
        else
            state.events.push_back(std::string(event.type == EV_KEY ? "key " : "rel ") + std::to_string(event.code) +
                                   " " + std::to_string(event.value));
        return 0;
    }
    void closeDevice(int) override { ++state.closes; }
    void waitForDesktop() override { ++state.waits; }

private:
    fakeKernelState& state;
};

// A layout with a few characters: 'a' plain, 'A' with Shift, '@' with AltGr, '|' with both.
std::optional<keyStroke> smallLayout(char32_t rune) {
    switch (rune) {
        case U'a': return keyStroke{KEY_A};
        case U'A': return keyStroke{KEY_A, true};
        case U'@': return keyStroke{KEY_Q, false, true};
        case U'|': return keyStroke{KEY_102ND, true, true};
        default: return std::nullopt;
    }
}

std::uint16_t vk(std::string_view name) { return *lookupKey(name); }

std::unique_ptr<uinputInput> make(fakeKernelState& state) {
    return std::make_unique<uinputInput>(std::make_unique<fakeKernel>(state), smallLayout);
}

TEST(UinputInput, DeviceAnnouncesEveryKeyButtonAndAxisBeforeItIsCreated) {
    fakeKernelState state;
    auto input = make(state);
    EXPECT_EQ(state.opens, 0) << "created at the first message";
    ASSERT_FALSE(input->Move(1, 1));
    EXPECT_EQ(state.opens, 1);
    EXPECT_EQ(state.creates, 1);
    EXPECT_EQ(state.waits, 1);
    EXPECT_EQ(state.evBits, (std::set<int>{EV_KEY, EV_REL, EV_SYN}));
    EXPECT_EQ(state.relBits, (std::set<int>{REL_X, REL_Y, REL_WHEEL, REL_HWHEEL, REL_WHEEL_HI_RES, REL_HWHEEL_HI_RES}));
    for (const keyRow& row : keyTable()) EXPECT_TRUE(state.keyBits.contains(evdevKeyFor(row.virtualKey)->code)) << row.name;
    for (const int code : {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, KEY_LEFTSHIFT, KEY_RIGHTALT, KEY_102ND})
        EXPECT_TRUE(state.keyBits.contains(code)) << code;
    for (int code = KEY_ESC; code < 248; ++code) EXPECT_TRUE(state.keyBits.contains(code)) << code;
    EXPECT_EQ(state.name, "Lirvano keyboard and touchpad");
    EXPECT_EQ(state.bustype, BUS_VIRTUAL);
    ASSERT_FALSE(input->Move(2, 2));
    EXPECT_EQ(state.opens, 1) << "one device for all messages";
    input.reset();
    EXPECT_EQ(state.destroys, 1);
    EXPECT_EQ(state.closes, 1);
}

TEST(UinputInput, EventsOfEachMessage) {
    struct eventCase {
        const char* what;
        std::function<Error(Input&)> call;
        std::vector<std::string> events;
    };
    const std::vector<eventCase> cases = {
        {"key tap", [](Input& i) { return i.Key(vk("KeyA"), keyAct::tap); }, {"key 30 1", "syn", "key 30 0", "syn"}},
        {"key down", [](Input& i) { return i.Key(vk("ShiftLeft"), keyAct::down); }, {"key 42 1", "syn"}},
        {"key up", [](Input& i) { return i.Key(vk("F12"), keyAct::up); }, {"key 88 0", "syn"}},
        {"left click", [](Input& i) { return i.Button(mouseButton::left, keyAct::tap); },
         {"key 272 1", "syn", "key 272 0", "syn"}},
        {"right down", [](Input& i) { return i.Button(mouseButton::right, keyAct::down); }, {"key 273 1", "syn"}},
        {"middle up", [](Input& i) { return i.Button(mouseButton::middle, keyAct::up); }, {"key 274 0", "syn"}},
        {"motion", [](Input& i) { return i.Move(-7, 12); }, {"rel 0 -7", "rel 1 12", "syn"}},
        {"wheel up and left", [](Input& i) { return i.Wheel(-240, 120); },
         {"rel 8 1", "rel 11 120", "rel 6 -2", "rel 12 -240", "syn"}},
        {"half a notch", [](Input& i) { return i.Wheel(0, 60); }, {}},
        {"text on the layout", [](Input& i) { return i.Text("aA@|\t\r\n"); },
         {"key 30 1", "syn", "key 30 0", "syn",                                         // a
          "key 42 1", "syn", "key 30 1", "syn", "key 30 0", "syn", "key 42 0", "syn",   // A
          "key 100 1", "syn", "key 16 1", "syn", "key 16 0", "syn", "key 100 0", "syn",  // @
          "key 42 1", "syn", "key 100 1", "syn", "key 86 1", "syn", "key 86 0", "syn",  // |
          "key 100 0", "syn", "key 42 0", "syn",
          "key 15 1", "syn", "key 15 0", "syn",   // Tab
          "key 28 1", "syn", "key 28 0", "syn"}},  // one Return for CR LF
    };
    for (const eventCase& c : cases) {
        fakeKernelState state;
        auto input = make(state);
        EXPECT_FALSE(c.call(*input)) << c.what;
        EXPECT_EQ(state.events, c.events) << c.what;
    }
}

TEST(UinputInput, WheelNotchesAddUpAcrossMessages) {
    fakeKernelState state;
    auto input = make(state);
    ASSERT_FALSE(input->Wheel(0, 60));
    ASSERT_FALSE(input->Wheel(0, 60));
    EXPECT_THAT(state.events, ElementsAre("rel 8 1", "rel 11 120", "syn"));
}

TEST(UinputInput, TextTheLayoutLacksIsRefusedWhole) {
    fakeKernelState state;
    auto input = make(state);
    EXPECT_EQ(input->Text("aa\xE4\xB8\x96").message(), "layout keyboard tidak punya tombol untuk karakter \"\xE4\xB8\x96\"");
    EXPECT_THAT(state.events, IsEmpty()) << "nothing typed of it";
    EXPECT_EQ(state.opens, 0);
}

TEST(UinputInput, KernelRefusalsAreTheOperationsError) {
    struct refusalCase {
        const char* what;
        int openResult;
        unsigned long failingRequest;
        std::string error;
    };
    const std::vector<refusalCase> cases = {
        {"no access", -EACCES, 0, "/dev/uinput tidak bisa ditulis (Permission denied)"},
        {"no module", -ENOENT, 0, "/dev/uinput tidak bisa ditulis (No such file or directory)"},
        {"create refused", 7, UI_DEV_CREATE, "UI_DEV_CREATE: Invalid argument"},
        {"bits refused", 7, UI_SET_KEYBIT, "UI_SET_KEYBIT: Invalid argument"},
    };
    for (const refusalCase& c : cases) {
        fakeKernelState state;
        state.openResult = c.openResult;
        if (c.failingRequest != 0) state.failingIoctl[c.failingRequest] = -EINVAL;
        auto input = make(state);
        EXPECT_EQ(input->Key(vk("KeyA"), keyAct::tap).message(), c.error) << c.what;
        EXPECT_EQ(state.closes, c.openResult < 0 ? 0 : 1) << c.what << ": a half-made device is closed";
        EXPECT_THAT(state.events, IsEmpty()) << c.what;
    }
}

TEST(UinputInput, FailedWriteDropsTheDeviceAndTheNextMessageMakesANewOne) {
    fakeKernelState state;
    auto input = make(state);
    state.failWritesFrom = 0;
    EXPECT_EQ(input->Move(1, 0).message(), "menulis ke /dev/uinput: No such device");
    EXPECT_EQ(state.destroys, 1);
    state.failWritesFrom = -1;
    state.creates = 0;
    ASSERT_FALSE(input->Move(1, 0));
    EXPECT_EQ(state.opens, 2);
    EXPECT_THAT(state.events, ElementsAre("rel 0 1", "rel 1 0", "syn"));
}

TEST(UinputInput, WritableProbeOpensAndClosesOnce) {
    fakeKernelState state;
    fakeKernel kernel(state);
    EXPECT_FALSE(uinputWritable(kernel));
    EXPECT_EQ(state.opens, 1);
    EXPECT_EQ(state.closes, 1);
    state.openResult = -EACCES;
    EXPECT_EQ(uinputWritable(kernel).message(), "/dev/uinput tidak bisa ditulis (Permission denied)");
}

TEST(UinputLayout, CharactersFoundWithTheFewestModifiers) {
    struct layoutCase {
        std::string layout;
        char32_t rune;
        std::optional<keyStroke> stroke;
    };
    const std::vector<layoutCase> cases = {
        {"us", U'a', keyStroke{KEY_A}},
        {"us", U'A', keyStroke{KEY_A, true}},
        {"us", U'!', keyStroke{KEY_1, true}},
        {"us", U' ', keyStroke{KEY_SPACE}},
        {"us", U'\u00e9', std::nullopt},
        {"de", U'z', keyStroke{KEY_Y}},
        {"de", U'@', keyStroke{KEY_Q, false, true}},
        {"de", U'\u00e4', keyStroke{KEY_APOSTROPHE}},
        {"de", U'\u20ac', keyStroke{KEY_E, false, true}},
        {"fr", U'a', keyStroke{KEY_Q}},
        {"us", U'\u4e16', std::nullopt},
    };
    for (const layoutCase& c : cases) {
        const layoutLookup lookup = layoutLookupFor(c.layout, "");
        const std::optional<keyStroke> found = lookup(c.rune);
        ASSERT_EQ(found.has_value(), c.stroke.has_value()) << c.layout << " U+" << std::hex << unsigned(c.rune);
        if (!found) continue;
        EXPECT_EQ(found->code, c.stroke->code) << c.layout << " U+" << std::hex << unsigned(c.rune);
        EXPECT_EQ(found->shift, c.stroke->shift) << c.layout << " U+" << std::hex << unsigned(c.rune);
        EXPECT_EQ(found->altGr, c.stroke->altGr) << c.layout << " U+" << std::hex << unsigned(c.rune);
    }
}

}  // namespace
}  // namespace lirvano
