/*
 * Drives waylandInput against a fake Wayland side and checks what arrives there. The input object
 * gets its devices from an opener; the fake devices write each call into a shared fakeCompositor
 * and run uploaded keymaps through libxkbcommon, so a press is judged by the keysym it yields
 * rather than by its code alone. The record belongs to the compositor, not to a connection, and so
 * it spans reconnects within one test. Most tests follow one path: build the compositor, hand its
 * opener to the input, send operations, then compare events, keysyms and counters. An Error that
 * converts to true means failure, hence the many EXPECT_FALSE calls around operations.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "input/input_wayland.hpp"
#include "input/keys.hpp"
#include "input/virtual_keymap.hpp"
#include "text/utf8.hpp"

namespace lirvano {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// The compositor's side: each keymap the agent uploads is compiled as a compositor
// would, and each key press is read with the keymap in force at that moment, so the
// tests see which keysym every press typed. Events read "key 30 down", "mods 1 0",
// "button 272 up", "motion 3 -4", "wheel 0 -1", "keymap".
struct fakeCompositor {
    // In order of arrival, across all devices opened on this compositor. Tests clear it when they
    // want to compare what follows a reconnect and nothing earlier.
    std::vector<std::string> events;
    std::vector<std::uint32_t> typed;  // keysym of every press, read with the keymap then
    // Counts attempts, including those that fail with openError.
    int opened = 0;
    int keymaps = 0;
    Error openError;
    // Read at each sync, so a test can switch it on between two operations. The failing
    // operation's events are recorded before its sync reports the loss.
    bool dropOnSync = false;
    std::string keymapError;  // a keymap that does not compile is kept here

    // The returned function holds a pointer to this object, so the compositor must stay alive and
    // in place as long as an input may still open devices.
    virtualDevicesOpen opener();
};

// One deleter for the three libxkbcommon handle types, chosen by overload. Each call drops one
// reference; a state holds its own reference to its keymap, and a keymap to its context, so the
// order of release does not matter.
struct xkbFree {
    void operator()(xkb_context* c) const { xkb_context_unref(c); }
    void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
    void operator()(xkb_state* s) const { xkb_state_unref(s); }
};

// One connection to the compositor. Keymap, modifier state and the lost flag live here and vanish
// with the object, which is how a reconnect starts from nothing.
class fakeDevices final : public virtualDevices {
public:
    explicit fakeDevices(fakeCompositor& compositor) : compositor(compositor) {}

    // Returns success even when the text does not compile, so a bad keymap shows up in keymapError
    // and in the missing keysyms, not as an error of the operation.
    Error keymap(const std::string& text) override {
        compositor.events.push_back("keymap");
        ++compositor.keymaps;
        keymapInForce.reset(xkb_keymap_new_from_string(context.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                       XKB_KEYMAP_COMPILE_NO_FLAGS));
        if (!keymapInForce) compositor.keymapError = text;
        // A fresh state has no modifiers set: after a keymap change, Shift counts again only once
        // modifiers() is called. With no keymap the state is null, and key() then records the
        // event without a keysym.
        state.reset(keymapInForce ? xkb_state_new(keymapInForce.get()) : nullptr);
        return {};
    }
    // Leaves the xkb state alone: pressing Shift here changes nothing for later keys until
    // modifiers() brings the new mask. Releases are logged as events but add nothing to typed.
    void key(evdevCode code, bool press) override {
        compositor.events.push_back("key " + std::to_string(code) + (press ? " down" : " up"));
        // XKB keycodes are evdev codes plus 8, so evdev 30 is looked up as 38.
        if (press && state) compositor.typed.push_back(xkb_state_key_get_one_sym(state.get(), code + 8));
    }
    void modifiers(std::uint32_t depressed, std::uint32_t locked) override {
        compositor.events.push_back("mods " + std::to_string(depressed) + " " + std::to_string(locked));
        // The zeros are the latched modifiers and the three layout groups; the tests use held and
        // locked modifiers in a single layout.
        if (state) xkb_state_update_mask(state.get(), depressed, 0, locked, 0, 0, 0);
    }
    void motion(double dx, double dy) override {
        // The cast drops any fraction, so an event shows whole units.
        compositor.events.push_back("motion " + std::to_string(static_cast<int>(dx)) + " " +
                                    std::to_string(static_cast<int>(dy)));
    }
    void button(std::uint32_t code, bool press) override {
        compositor.events.push_back("button " + std::to_string(code) + (press ? " down" : " up"));
    }
    void wheel(wheelAxis axis, std::int64_t notches) override {
        compositor.events.push_back("wheel " + std::to_string(static_cast<int>(axis)) + " " + std::to_string(notches));
    }
    Error sync() override {
        if (compositor.dropOnSync) {
            // Stays set after the test clears dropOnSync. This object never recovers, and the
            // input has to ask the opener for a new one.
            lost = true;
            return Error("koneksi ke kompositor Wayland terputus");
        }
        return {};
    }
    bool connected() const override { return !lost; }

private:
    // Not owned: the compositor must outlive the devices. The tests declare it before the input,
    // so it is destroyed after it.
    fakeCompositor& compositor;
    std::unique_ptr<xkb_context, xkbFree> context{xkb_context_new(XKB_CONTEXT_NO_FLAGS)};
    std::unique_ptr<xkb_keymap, xkbFree> keymapInForce;
    std::unique_ptr<xkb_state, xkbFree> state;
    bool lost = false;
};

virtualDevicesOpen fakeCompositor::opener() {
    return [this]() -> Result<std::unique_ptr<virtualDevices>> {
        // Counted before the failure check, which lets a test see how often a failing open was
        // tried.
        ++opened;
        if (openError) return openError;
        return std::unique_ptr<virtualDevices>(std::make_unique<fakeDevices>(*this));
    };
}

// Dereferences the lookup directly, so the name must be one the key table holds.
std::uint16_t vk(std::string_view name) { return *lookupKey(name); }

std::u32string runesOf(std::string_view utf8) {
    std::u32string out;
    // The loop has no step of its own; decodeRune moves pos past the character it read.
    for (std::size_t pos = 0; pos < utf8.size();) out.push_back(decodeRune(utf8, pos));
    return out;
}

// Compiles the keymap text without any extra characters and looks up each table row in two states,
// one plain and one with Shift. The evdev codes are collected on the way, to prove that no two
// keys share one and that spare codes stay clear of them.
TEST(WaylandInput, EveryKeyOfTheTableTypesItsKeysymOnBothLevels) {
    struct xkbKeymap {
        std::unique_ptr<xkb_context, xkbFree> context{xkb_context_new(XKB_CONTEXT_NO_FLAGS)};
        std::unique_ptr<xkb_keymap, xkbFree> keymap;
    } compiled;
    const std::string text = virtualKeymapText({});
    compiled.keymap.reset(xkb_keymap_new_from_string(compiled.context.get(), text.c_str(),
                                                     XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    ASSERT_NE(compiled.keymap, nullptr) << text;
    std::unique_ptr<xkb_state, xkbFree> plain(xkb_state_new(compiled.keymap.get()));
    std::unique_ptr<xkb_state, xkbFree> shifted(xkb_state_new(compiled.keymap.get()));
    // Mask 1 is the Shift bit, set as held.
    xkb_state_update_mask(shifted.get(), 1, 0, 0, 0, 0, 0);
    std::set<evdevCode> codes;
    for (const keyRow& row : keyTable()) {
        const auto key = evdevKeyFor(row.virtualKey);
        ASSERT_TRUE(key) << row.name;
        EXPECT_TRUE(codes.insert(key->code).second) << row.name << ": one code per key";
        EXPECT_EQ(xkb_state_key_get_one_sym(plain.get(), key->code + 8), row.keysyms[0]) << row.name;
        // A shiftedKeysym of 0 means Shift changes nothing for that key, so the plain keysym is
        // expected on both levels.
        const std::uint32_t withShift = key->shiftedKeysym ? key->shiftedKeysym : row.keysyms[0];
        EXPECT_EQ(xkb_state_key_get_one_sym(shifted.get(), key->code + 8), withShift) << row.name;
    }
    EXPECT_EQ(codes.size(), keyTable().size());
    // Letters are upper case with Shift, digits and punctuation as on a US keyboard.
    EXPECT_EQ(evdevKeyFor(vk("KeyQ"))->code, 16);
    // Keysyms of printable Latin-1 characters equal their character codes, which allows comparing
    // with a char literal.
    EXPECT_EQ(evdevKeyFor(vk("KeyQ"))->shiftedKeysym, 'Q');
    EXPECT_EQ(evdevKeyFor(vk("Digit2"))->shiftedKeysym, '@');
    EXPECT_EQ(evdevKeyFor(vk("F12"))->code, 88);
    for (const evdevCode spare : spareEvdevCodes()) {
        // Text characters are put on spare codes; a clash would make a character's key replace an
        // ordinary one.
        EXPECT_FALSE(codes.contains(spare)) << spare;
        // X11 keycodes end at 255, so 247 is the highest evdev code that still fits: 247 + 8 =
        // 255.
        EXPECT_LT(spare, 248) << "an X11 client sees code + 8";
    }
    EXPECT_GE(spareEvdevCodes().size(), 100u);
}

// The keymap goes out once, ahead of the first key, and later keys reuse the connection. There are
// four key events but two keysyms, since releases type nothing; 0xff52 is the Up arrow.
TEST(WaylandInput, KeysOnTheirEventCodesAfterTheKeymap) {
    fakeCompositor compositor;
    waylandInput input(compositor.opener());
    EXPECT_FALSE(input.Key(vk("KeyA"), keyAct::tap));
    EXPECT_FALSE(input.Key(vk("ArrowUp"), keyAct::down));
    EXPECT_FALSE(input.Key(vk("ArrowUp"), keyAct::up));
    EXPECT_THAT(compositor.events, ElementsAre("keymap", "key 30 down", "key 30 up", "key 103 down", "key 103 up"));
    EXPECT_EQ(compositor.opened, 1);
    EXPECT_THAT(compositor.typed, ElementsAre('a', 0xff52));
}

TEST(WaylandInput, DevicesGivenAtTheStartAreUsedWithTheKeymapFirst) {
    fakeCompositor compositor;
    waylandInput input(compositor.opener(), std::make_unique<fakeDevices>(compositor));
    EXPECT_THAT(compositor.events, IsEmpty()) << "nothing sent before the first message";
    EXPECT_FALSE(input.Key(vk("KeyA"), keyAct::tap));
    EXPECT_FALSE(input.Key(vk("KeyB"), keyAct::tap));
    // Still zero: the devices passed to the constructor were used and the opener was left alone.
    EXPECT_EQ(compositor.opened, 0);
    EXPECT_THAT(compositor.events, ElementsAre("keymap", "key 30 down", "key 30 up", "key 48 down", "key 48 up"));
    EXPECT_THAT(compositor.typed, ElementsAre('a', 'b'));
    // Lost: the next message opens new devices and gives them the keymap again.
    compositor.dropOnSync = true;
    // This tap reaches the old devices and fails at sync. It is not repeated on a new connection;
    // reopening is left to the next operation.
    EXPECT_TRUE(input.Key(vk("KeyA"), keyAct::tap));
    compositor.dropOnSync = false;
    compositor.events.clear();
    EXPECT_FALSE(input.Key(vk("KeyA"), keyAct::tap));
    EXPECT_EQ(compositor.opened, 1);
    EXPECT_THAT(compositor.events, ElementsAre("keymap", "key 30 down", "key 30 up"));
}

// The code is checked before any device is opened, so a bad request costs no connection.
TEST(WaylandInput, UnknownKeyIsRefusedWithoutConnecting) {
    fakeCompositor compositor;
    waylandInput input(compositor.opener());
    EXPECT_EQ(input.Key(999, keyAct::tap).message(), "kode tombol virtual 999 tidak dikenal");
    EXPECT_EQ(compositor.opened, 0);
    EXPECT_THAT(compositor.events, IsEmpty());
}

TEST(WaylandInput, ModifierKeysSetTheModifierState) {
    struct modifierCase {
        std::vector<std::pair<const char*, keyAct>> keys;
        std::vector<std::string> modifierEvents;
        std::vector<std::uint32_t> typed;
    };
    // Masks are Shift 1, Caps Lock 2, Control 4, Alt 8 and Meta 64, written as held then locked.
    // Control plus Alt gives 4 + 8 = 12, and releasing Control leaves 8. With both Shifts down,
    // letting go of the left one keeps mask 1, so KeyB still types 'B'. Caps Lock reports on press
    // and on release, hence two equal events per tap; the second tap clears the lock.
    const std::vector<modifierCase> cases = {
        {{{"ShiftLeft", keyAct::down}, {"Digit1", keyAct::tap}, {"ShiftLeft", keyAct::up}, {"Digit1", keyAct::tap}},
         {"mods 1 0", "mods 0 0"}, {0xffe1, '!', '1'}},
        {{{"ControlLeft", keyAct::down}, {"AltRight", keyAct::down}, {"ControlLeft", keyAct::up},
          {"AltRight", keyAct::up}},
         {"mods 4 0", "mods 12 0", "mods 8 0", "mods 0 0"}, {0xffe3, 0xffea}},
        {{{"ShiftLeft", keyAct::down}, {"ShiftRight", keyAct::down}, {"ShiftLeft", keyAct::up},
          {"KeyB", keyAct::tap}, {"ShiftRight", keyAct::up}},
         {"mods 1 0", "mods 1 0", "mods 1 0", "mods 0 0"}, {0xffe1, 0xffe2, 'B'}},
        {{{"CapsLock", keyAct::tap}, {"KeyC", keyAct::tap}, {"CapsLock", keyAct::tap}, {"KeyC", keyAct::tap}},
         {"mods 0 2", "mods 0 2", "mods 0 0", "mods 0 0"}, {0xffe5, 'C', 0xffe5, 'c'}},
        {{{"MetaLeft", keyAct::tap}}, {"mods 64 0", "mods 0 0"}, {0xffeb}},
    };
    for (const modifierCase& c : cases) {
        fakeCompositor compositor;
        waylandInput input(compositor.opener());
        for (const auto& [name, action] : c.keys) EXPECT_FALSE(input.Key(vk(name), action)) << name;
        std::vector<std::string> modifierEvents;
        for (const std::string& event : compositor.events) {
            // Key events are left out here because the typed keysyms already cover them.
            if (event.starts_with("mods")) modifierEvents.push_back(event);
        }
        EXPECT_EQ(modifierEvents, c.modifierEvents) << c.keys.front().first;
        EXPECT_EQ(compositor.typed, c.typed) << c.keys.front().first;
    }
}

TEST(WaylandInput, TextTypesEveryCharacterThroughItsOwnKeymap) {
    const std::vector<std::string> texts = {
        "halo dunia", "Grüße, 世界! 😀", "tab\there\r\nnext\nline", "ÀÉÎõü ±×÷ «»", "ʕ•ᴥ•ʔ ∑∞ → ✓",
    };
    for (const std::string& text : texts) {
        fakeCompositor compositor;
        waylandInput input(compositor.opener());
        ASSERT_FALSE(input.Text(text)) << text;
        EXPECT_THAT(compositor.keymapError, IsEmpty());
        std::vector<std::uint32_t> expected;
        for (const char32_t rune : runesOf(text)) {
            // A carriage return types nothing, so CR LF comes out as a single Return.
            if (rune == U'\r') continue;
            // Tab and newline are expected as the Tab and Return keysyms, not as characters.
            expected.push_back(rune == U'\t' ? 0xff09 : rune == U'\n' ? 0xff0d : keysymForRune(rune));
        }
        EXPECT_EQ(compositor.typed, expected) << text;
        EXPECT_EQ(compositor.keymaps, 2) << text << ": the first keymap, then one with the text's characters";
    }
}

// A keymap stays usable as long as it holds the characters asked for, in whatever order: the
// second and third texts reuse the one made for the first. A character not in it forces a third
// upload.
TEST(WaylandInput, TextTypedAgainNeedsNoNewKeymap) {
    fakeCompositor compositor;
    waylandInput input(compositor.opener());
    ASSERT_FALSE(input.Text("ab世"));
    ASSERT_FALSE(input.Text("世ba"));
    ASSERT_FALSE(input.Text("a"));
    EXPECT_EQ(compositor.keymaps, 2);
    ASSERT_FALSE(input.Text("界"));
    EXPECT_EQ(compositor.keymaps, 3);
    EXPECT_EQ(compositor.typed.back(), keysymForRune(U'界'));
}

TEST(WaylandInput, TextWithMoreCharactersThanTextKeysGoesInParts) {
    std::string text;
    // Two full keymaps and 7 characters over, so the text needs three parts. With the connection's
    // first keymap that makes the 4 uploads expected below.
    const std::size_t distinct = waylandInput::textKeysPerKeymap() * 2 + 7;
    // Consecutive code points, so no character repeats and each needs a text key of its own.
    for (std::size_t i = 0; i < distinct; ++i) appendUtf8(text, static_cast<char32_t>(0x4E00 + i));
    fakeCompositor compositor;
    waylandInput input(compositor.opener());
    ASSERT_FALSE(input.Text(text));
    EXPECT_THAT(compositor.keymapError, IsEmpty());
    std::vector<std::uint32_t> expected;
    for (const char32_t rune : runesOf(text)) expected.push_back(keysymForRune(rune));
    EXPECT_EQ(compositor.typed, expected);
    EXPECT_EQ(compositor.keymaps, 1 + 3);
}

TEST(WaylandInput, PointerButtonsMotionAndWholeWheelNotches) {
    fakeCompositor compositor;
    waylandInput input(compositor.opener());
    EXPECT_FALSE(input.Button(mouseButton::left, keyAct::tap));
    EXPECT_FALSE(input.Button(mouseButton::right, keyAct::down));
    EXPECT_FALSE(input.Button(mouseButton::right, keyAct::up));
    EXPECT_FALSE(input.Button(mouseButton::middle, keyAct::tap));
    EXPECT_FALSE(input.Move(-7, 12));
    EXPECT_FALSE(input.Wheel(0, 60));    // half a notch: nothing yet
    EXPECT_FALSE(input.Wheel(0, 60));    // the other half: one notch up
    EXPECT_FALSE(input.Wheel(240, -360));  // two right, three down
    // Wheel input is in 120ths of a notch, and its vertical sign is turned round: 60 + 60 up
    // becomes -1, -360 becomes 3. Vertical goes before horizontal, and the first half notch leaves
    // no event.
    EXPECT_THAT(compositor.events,
                ElementsAre("keymap", "button 272 down", "button 272 up", "button 273 down", "button 273 up",
                            "button 274 down", "button 274 up", "motion -7 12", "wheel 0 -1", "wheel 0 3",
                            "wheel 1 2"));
}

TEST(WaylandInput, LostConnectionIsOpenedAfreshWithItsKeymap) {
    fakeCompositor compositor;
    waylandInput input(compositor.opener());
    ASSERT_FALSE(input.Text("é"));
    // Shift is left held on purpose, to show below that the hold does not survive the connection.
    ASSERT_FALSE(input.Key(vk("ShiftLeft"), keyAct::down));
    compositor.dropOnSync = true;
    EXPECT_EQ(input.Key(vk("KeyA"), keyAct::tap).message(), "koneksi ke kompositor Wayland terputus");
    compositor.dropOnSync = false;
    compositor.events.clear();
    compositor.typed.clear();
    ASSERT_FALSE(input.Text("é"));
    EXPECT_EQ(compositor.opened, 2);
    const std::string textKey = "key " + std::to_string(spareEvdevCodes().front());
    // Two keymaps again, although this character was already typed: the new connection gets its
    // first keymap, then one with the text, whose only character sits on the first spare code.
    EXPECT_THAT(compositor.events, ElementsAre("keymap", "keymap", textKey + " down", textKey + " up"));
    EXPECT_THAT(compositor.typed, ElementsAre(0xe9));
    // The new connection knows of no held Shift.
    ASSERT_FALSE(input.Key(vk("ShiftRight"), keyAct::down));
    EXPECT_EQ(compositor.events.back(), "mods 1 0");
    // Had the left Shift been carried over, this release would leave mask 1; a mask of 0 proves it
    // was forgotten.
    ASSERT_FALSE(input.Key(vk("ShiftRight"), keyAct::up));
    EXPECT_EQ(compositor.events.back(), "mods 0 0");
}

TEST(WaylandInput, OpenFailureIsTheOperationsError) {
    fakeCompositor compositor;
    compositor.openError = Error("tidak bisa terhubung ke kompositor Wayland (WAYLAND_DISPLAY)");
    waylandInput input(compositor.opener());
    EXPECT_EQ(input.Move(1, 1).message(), "tidak bisa terhubung ke kompositor Wayland (WAYLAND_DISPLAY)");
    EXPECT_EQ(input.Text("x").message(), "tidak bisa terhubung ke kompositor Wayland (WAYLAND_DISPLAY)");
    // A failed open is not remembered, so the input works as soon as the compositor can be
    // reached.
    EXPECT_EQ(compositor.opened, 2) << "each operation tries again";
}

}  // namespace
}  // namespace lirvano
