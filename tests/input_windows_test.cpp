/*
 * Checks winInput, which turns key, text, pointer and wheel requests into SendInput records,
 * against a fake system that stores each batch. Records are compared byte by byte with the Win32
 * layout, so a wrong offset or stray padding fails as well as a wrong value. A second group sets
 * integrity levels for the window in front and the agent, and checks when input is refused before
 * anything is sent. Two tests call the real system instead and therefore depend on the machine
 * they run on. As elsewhere, an Error converting to true means failure.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <set>
#include <optional>
#include <vector>

#include "input/input_platform.hpp"
#include "input/input_windows.hpp"

namespace lirvano {
namespace {

// Expected both when SendInput takes fewer records than it was given and when the window in front
// has a higher integrity level than the agent.
const std::string refusedText =
    "Windows menolak input. Jendela yang aktif mungkin berjalan sebagai Administrator, atau layar "
    "sedang terkunci. Jalankan Lirvano sebagai Administrator untuk mengontrol jendela tersebut.";

// Records every SendInput call; inserts `accept` records of each (all when negative).
class fakeSystem final : public inputSystem {
public:
    // One entry per call, so tests can tell one batch of two records from two batches of one.
    std::vector<std::vector<rawInput>> calls;
    int accept = -1;

    std::uint32_t sendInput(std::uint32_t count, const rawInput* records) override {
        // Copied and stored even when the call is about to report a refusal, which lets a test
        // count attempts.
        calls.emplace_back(records, records + count);
        return accept < 0 ? count : static_cast<std::uint32_t>(accept);
    }
    // A recognisable scan code per key: code + 0x100.
    std::uint32_t mapVirtualKey(std::uint32_t code) override { return 0xABCD0000u | (code + 0x100); }

    std::uintptr_t foreground = 0;  // none unless a test says so
    // No value stands for a level that could not be read.
    std::map<std::uintptr_t, std::optional<std::uint32_t>> levels;
    std::set<std::uintptr_t> refusedWindows;  // whose process or token may not be opened
    // Medium level, the usual one for a program that is not elevated.
    std::optional<std::uint32_t> own = 0x2000;
    // Logs each lookup, which shows whether a verdict was reused or worked out again.
    std::vector<std::uintptr_t> levelQueries;
    std::uintptr_t foregroundWindow() override { return foreground; }
    windowIntegrityReading windowIntegrity(std::uintptr_t window) override {
        levelQueries.push_back(window);
        // Indexing the map gives an unlisted window an empty level, so it reads as unreadable
        // rather than failing the lookup.
        return {levels[window], refusedWindows.contains(window)};
    }
    std::optional<std::uint32_t> ownIntegrity() override { return own; }

    int locks = 0;
    bool lockWorks = true;
    bool lockWorkStation() override {
        // Counted before the result is given, so refused attempts count too.
        ++locks;
        return lockWorks;
    }
};

// 40 bytes is the size of INPUT on 64-bit Windows. Copying them out lets the checks see padding
// and unused fields that a comparison by member would miss.
std::array<unsigned char, 40> bytesOf(const rawInput& record) {
    std::array<unsigned char, 40> bytes;
    std::memcpy(bytes.data(), &record, bytes.size());
    return bytes;
}

std::uint32_t u32At(const std::array<unsigned char, 40>& b, std::size_t at) {
    // Little-endian. The top byte is cast before its shift because the others are promoted to
    // signed int, where a value of 0x80 or more moved up by 24 would run into the sign bit.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t u16At(const std::array<unsigned char, 40>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// A keyboard record, checked byte by byte: type 1, wVk, wScan, dwFlags, zeros elsewhere.
void expectKeyboard(const rawInput& record, std::uint16_t vk, std::uint16_t scan, std::uint32_t flags) {
    // The union starts at offset 8, not 4, because its pointer-sized member needs 8-byte
    // alignment.
    const auto b = bytesOf(record);
    EXPECT_EQ(u32At(b, 0), 1u);
    EXPECT_EQ(u16At(b, 8), vk);
    // The fake returns scan codes with 0xABCD in the upper half, so this also checks the cut to 16
    // bits: key 65 maps to 0xABCD0141 and the record must hold 0x0141.
    EXPECT_EQ(u16At(b, 10), scan);
    EXPECT_EQ(u32At(b, 12), flags);
    for (std::size_t i : {4, 5, 6, 7}) EXPECT_EQ(b[i], 0) << i;
    // Covers the time, the extra info and the tail of the union that the larger mouse record would
    // use.
    for (std::size_t i = 16; i < 40; ++i) EXPECT_EQ(b[i], 0) << i;
}

// A mouse record: type 0, Dx, Dy, MouseData, Flags, zeros elsewhere.
void expectMouse(const rawInput& record, std::int32_t dx, std::int32_t dy, std::uint32_t data,
                 std::uint32_t flags) {
    const auto b = bytesOf(record);
    EXPECT_EQ(u32At(b, 0), 0u);
    // Movement is signed: -2000 is stored as 0xFFFFF830 and must be read back as a signed value to
    // compare.
    EXPECT_EQ(static_cast<std::int32_t>(u32At(b, 8)), dx);
    EXPECT_EQ(static_cast<std::int32_t>(u32At(b, 12)), dy);
    EXPECT_EQ(u32At(b, 16), data);
    EXPECT_EQ(u32At(b, 20), flags);
    for (std::size_t i : {4, 5, 6, 7}) EXPECT_EQ(b[i], 0) << i;
    // From 24 on lie the time, its padding and the extra info.
    for (std::size_t i = 24; i < 40; ++i) EXPECT_EQ(b[i], 0) << i;
}

// The fake has no foreground window by default, so the integrity check stays out of the way of
// these record tests.
class WinInputTest : public testing::Test {
protected:
    fakeSystem system;
    // Declared after system, since it works on that object and must be built after it and
    // destroyed before it.
    winInput injector{system};

    // Returns a reference, so it needs something to refer to when no call was made: a static empty
    // list. The caller's ASSERT on the size then ends the test before any record is indexed. An
    // ASSERT here would not compile, as it needs a function returning void.
    const std::vector<rawInput>& onlyCall() {
        EXPECT_EQ(system.calls.size(), 1u);
        static const std::vector<rawInput> none;
        return system.calls.empty() ? none : system.calls.front();
    }
};

// Both records travel in one SendInput call, which Windows inserts without mixing other input
// between press and release. Flag 2 marks the release.
TEST_F(WinInputTest, KeyTapIsDownAndUpInOneCall) {
    EXPECT_FALSE(injector.Key(65, keyAct::tap));
    const auto& records = onlyCall();
    ASSERT_EQ(records.size(), 2u);
    expectKeyboard(records[0], 65, 65 + 0x100, 0);
    expectKeyboard(records[1], 65, 65 + 0x100, 2);
}

TEST_F(WinInputTest, ExtendedKeyFlags) {
    struct keyCase {
        std::uint16_t code;
        keyAct action;
        std::uint32_t flags;
    };
    // Flag 1 marks an extended key and 2 a release, so an extended release is 3. The arrow (38),
    // right Control (163), right Alt (165) and the media key (179) are extended; left Control
    // (162) and the main Enter (13) are not.
    const keyCase cases[] = {
        {38, keyAct::down, 1}, {38, keyAct::up, 3},  {162, keyAct::down, 0},
        {162, keyAct::up, 2},  {163, keyAct::down, 1}, {165, keyAct::up, 3},
        {179, keyAct::down, 1}, {13, keyAct::down, 0},
    };
    for (const keyCase& c : cases) {
        // onlyCall expects exactly one call, so the previous case's must go.
        system.calls.clear();
        EXPECT_FALSE(injector.Key(c.code, c.action));
        const auto& records = onlyCall();
        ASSERT_EQ(records.size(), 1u) << c.code;
        expectKeyboard(records[0], c.code, static_cast<std::uint16_t>(c.code + 0x100), c.flags);
    }
}

// a, Tab, b, Enter: two records each; the CR of CR LF adds none.
TEST_F(WinInputTest, TextTabEnterAndDroppedCarriageReturn) {
    EXPECT_FALSE(injector.Text("a\tb\r\n"));
    const auto& r = onlyCall();
    ASSERT_EQ(r.size(), 8u);
    // Flag 4 sends a Unicode unit: the virtual key is 0 and the character sits in the scan field.
    // With the release bit it becomes 6. Tab and Enter go as real keys with flags 0 and 2 instead.
    expectKeyboard(r[0], 0, 'a', 4);
    expectKeyboard(r[1], 0, 'a', 6);
    expectKeyboard(r[2], 9, 9 + 0x100, 0);
    expectKeyboard(r[3], 9, 9 + 0x100, 2);
    expectKeyboard(r[4], 0, 'b', 4);
    expectKeyboard(r[5], 0, 'b', 6);
    expectKeyboard(r[6], 13, 13 + 0x100, 0);
    expectKeyboard(r[7], 13, 13 + 0x100, 2);
}

TEST_F(WinInputTest, TextEmojiIsASurrogatePair) {
    EXPECT_FALSE(injector.Text("\xF0\x9F\x98\x80"));  // U+1F600 = D83D DE00
    // 0x1F600 - 0x10000 = 0xF600; its upper bits 0x3D give D83D and its low ten bits 0x200 give
    // DE00. Each unit is pressed and released before the next.
    const auto& r = onlyCall();
    ASSERT_EQ(r.size(), 4u);
    expectKeyboard(r[0], 0, 0xD83D, 4);
    expectKeyboard(r[1], 0, 0xD83D, 6);
    expectKeyboard(r[2], 0, 0xDE00, 4);
    expectKeyboard(r[3], 0, 0xDE00, 6);
}

TEST_F(WinInputTest, TextBmpCharacterIsOneUnit) {
    EXPECT_FALSE(injector.Text("\xE2\x8F\x8E"));  // U+23CE
    const auto& r = onlyCall();
    ASSERT_EQ(r.size(), 2u);
    expectKeyboard(r[0], 0, 0x23CE, 4);
    expectKeyboard(r[1], 0, 0x23CE, 6);
}

TEST_F(WinInputTest, MoveIsOneRelativeRecord) {
    EXPECT_FALSE(injector.Move(-2000, 7));
    const auto& r = onlyCall();
    ASSERT_EQ(r.size(), 1u);
    // Flag 0x1 alone means relative motion; the absolute flag would make Windows read the numbers
    // as a screen position.
    expectMouse(r[0], -2000, 7, 0, 0x1);
}

TEST_F(WinInputTest, ButtonFlags) {
    struct buttonCase {
        mouseButton button;
        keyAct action;
        std::vector<std::uint32_t> flags;
    };
    // Press and release flags are 0x2 and 0x4 for left, 0x8 and 0x10 for right, 0x20 and 0x40 for
    // middle. A value outside the enum, such as 9, is treated as left.
    const buttonCase cases[] = {
        {mouseButton::middle, keyAct::tap, {0x20, 0x40}},
        {mouseButton::left, keyAct::tap, {0x2, 0x4}},
        {mouseButton::right, keyAct::down, {0x8}},
        {mouseButton::right, keyAct::up, {0x10}},
        {static_cast<mouseButton>(9), keyAct::down, {0x2}},
    };
    for (const buttonCase& c : cases) {
        system.calls.clear();
        EXPECT_FALSE(injector.Button(c.button, c.action));
        const auto& r = onlyCall();
        ASSERT_EQ(r.size(), c.flags.size());
        for (std::size_t i = 0; i < r.size(); ++i) expectMouse(r[i], 0, 0, 0, c.flags[i]);
    }
}

TEST_F(WinInputTest, WheelVerticalFirstThenHorizontal) {
    EXPECT_FALSE(injector.Wheel(-120, 240));
    const auto& r = onlyCall();
    ASSERT_EQ(r.size(), 2u);
    // 0x800 is the vertical wheel and 0x1000 the horizontal one. Distances are signed but stored
    // unsigned, so -120 appears as 0xFFFFFF88.
    expectMouse(r[0], 0, 0, 240, 0x800);
    expectMouse(r[1], 0, 0, 0xFFFFFF88u, 0x1000);
}

TEST_F(WinInputTest, WheelOneAxis) {
    EXPECT_FALSE(injector.Wheel(0, -120));
    EXPECT_FALSE(injector.Wheel(120, 0));
    ASSERT_EQ(system.calls.size(), 2u);
    ASSERT_EQ(system.calls[0].size(), 1u);
    expectMouse(system.calls[0][0], 0, 0, 0xFFFFFF88u, 0x800);
    ASSERT_EQ(system.calls[1].size(), 1u);
    expectMouse(system.calls[1][0], 0, 0, 120, 0x1000);
}

// Programs that act only on whole notches of 120 would drop the phone's fine steps: they are
// gathered per axis and sent as whole notches, the rest kept for the next.
TEST_F(WinInputTest, WheelStepsShortOfANotchAreGatheredIntoWholeNotches) {
    // What each call sends: (data, flags) per record.
    auto sent = [&](std::int64_t x, std::int64_t y) {
        // Remembered so that the loop reads the records of this Wheel call and none from earlier
        // ones.
        const std::size_t before = system.calls.size();
        EXPECT_FALSE(injector.Wheel(x, y));
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
        for (std::size_t c = before; c < system.calls.size(); ++c) {
            for (const auto& r : system.calls[c]) out.emplace_back(r.M.MouseData, r.M.Flags);
        }
        return out;
    };
    using list = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    // The sums carry over from line to line, so the order of these checks matters. After two calls
    // x stands at 60 and y at 50; the third brings x to 120, which is sent, and y to 100, which
    // waits.
    EXPECT_EQ(sent(30, 0), list{});
    EXPECT_EQ(sent(30, 50), list{});
    EXPECT_EQ(sent(60, 50), (list{{120, 0x1000}}));              // x 120
    EXPECT_EQ(sent(0, 30), (list{{120, 0x800}}));                // y 130: one notch, 10 kept
    EXPECT_EQ(sent(0, -250), (list{{0xFFFFFF10u, 0x800}}));      // y -240, -0 kept
    EXPECT_EQ(sent(-100, 119), list{});                           // x -100, y 119
    // Both axes complete together: x is -100 - 20 = -120 and y is 119 + 1 = 120. Vertical goes
    // first.
    EXPECT_EQ(sent(-20, 1), (list{{120, 0x800}, {0xFFFFFF88u, 0x1000}}));
}

// A request that yields no records must not reach SendInput: its count of 0 would look like a
// refusal. Two lone carriage returns are such a text.
TEST_F(WinInputTest, NoRecordsNoCallNoError) {
    system.accept = 0;  // would refuse, if it were called
    EXPECT_FALSE(injector.Wheel(0, 0));
    EXPECT_FALSE(injector.Text("\r\r"));
    EXPECT_FALSE(injector.Text(""));
    EXPECT_TRUE(system.calls.empty());
}

TEST_F(WinInputTest, ShortCountIsRefused) {
    // A tap is two records, so accepting one is a partial insert and counts as refused just like
    // none at all.
    system.accept = 1;
    EXPECT_EQ(injector.Key(65, keyAct::tap).message(), refusedText);
    system.accept = 0;
    EXPECT_EQ(injector.Move(1, 1).message(), refusedText);
    EXPECT_EQ(injector.Text("abc").message(), refusedText);
    EXPECT_EQ(injector.Button(mouseButton::left, keyAct::down).message(), refusedText);
    EXPECT_EQ(injector.Wheel(0, 120).message(), refusedText);
    EXPECT_EQ(system.calls.size(), 5u);  // nothing retried
}

// The real user32 under wine (or Windows): a zero motion moves nothing on a real desktop.
constexpr std::uint32_t lowLevel = 0x1000, mediumLevel = 0x2000, highLevel = 0x3000, systemLevel = 0x4000;

// Refused when both levels are known and the window's is strictly higher. If either cannot be read
// the input is sent, leaving the decision to Windows.
TEST(WinInputIntegrity, AForegroundWindowAboveTheAgentsLevelIsRefusedWithoutSending) {
    const struct {
        const char* name;
        std::optional<std::uint32_t> own;
        std::optional<std::uint32_t> foreground;
        bool refused;
    } table[] = {
        {"elevated window, agent not elevated", mediumLevel, highLevel, true},
        {"system window, elevated agent", highLevel, systemLevel, true},
        {"same level", mediumLevel, mediumLevel, false},
        {"elevated agent, elevated window", highLevel, highLevel, false},
        {"lower window", mediumLevel, lowLevel, false},
        {"window's level unreadable", mediumLevel, std::nullopt, false},
        {"own level unreadable", std::nullopt, highLevel, false},
    };
    for (const auto& row : table) {
        fakeSystem system;
        system.own = row.own;
        // Any nonzero handle will do; 0 stands for no foreground window.
        system.foreground = 0x10;
        system.levels[0x10] = row.foreground;
        winInput input(system);
        const Error err = input.Key(65, keyAct::tap);
        EXPECT_EQ(static_cast<bool>(err), row.refused) << row.name;
        if (row.refused) {
            EXPECT_EQ(err.message(), refusedText) << row.name;
        }
        // A refusal has to come before SendInput, so no call may be recorded.
        EXPECT_EQ(system.calls.size(), row.refused ? 0u : 1u) << row.name;
    }
}

// On a standard user's PC an elevated window runs as the administrator's account: its
// process or token cannot be opened at all. Not elevated, the agent takes it for elevated
// (SendInput would drop the input silently) and tells the phone how to get out.
TEST(WinInputIntegrity, AWindowOfAnotherAccountCountsAsElevatedForAnAgentThatIsNot) {
    const std::string otherAccountText = "Jendela administrator aktif \u2014 klik jendela lain di komputer";
    const struct {
        const char* name;
        std::optional<std::uint32_t> own;
        bool refused;
        std::string error;  // empty: sent
    } table[] = {
        {"medium agent", mediumLevel, true, otherAccountText},
        {"medium agent, window opened", mediumLevel, false, ""},
        {"low agent", lowLevel, true, otherAccountText},
        {"elevated agent reaches it anyway", highLevel, true, ""},
        {"own level unreadable", std::nullopt, true, ""},
    };
    for (const auto& row : table) {
        fakeSystem system;
        system.own = row.own;
        system.foreground = 0x10;
        // The level is unreadable in all rows; what differs is whether opening the window was
        // refused, and that alone tells another account's window from a plain failed reading.
        system.levels[0x10] = std::nullopt;
        if (row.refused) system.refusedWindows.insert(0x10);
        winInput input(system);
        for (int i = 0; i < 2; ++i) {  // the verdict holds while the window stays in front
            const Error err = input.Text("a");
            EXPECT_EQ(err ? err.message() : "", row.error) << row.name;
        }
        // Two texts, so two calls when allowed. The single level query shows that the second text
        // reused the first one's verdict, whether it was a refusal or not.
        EXPECT_EQ(system.calls.size(), row.error.empty() ? 2u : 0u) << row.name;
        EXPECT_EQ(system.levelQueries.size(), 1u) << row.name;
    }
}

TEST(WinInputIntegrity, TheVerdictIsKeptWhileTheSameWindowIsInFront) {
    fakeSystem system;
    system.levels = {{0x10, highLevel}, {0x20, mediumLevel}};
    winInput input(system);
    EXPECT_FALSE(input.Move(1, 1));  // no foreground window: nothing to look up
    system.foreground = 0x10;
    EXPECT_TRUE(input.Move(1, 1));
    EXPECT_TRUE(input.Text("abc"));
    system.foreground = 0x20;
    EXPECT_FALSE(input.Move(1, 1));
    EXPECT_FALSE(input.Wheel(0, 120));
    system.foreground = 0x10;
    EXPECT_TRUE(input.Button(mouseButton::left, keyAct::down));
    // 0x10 is looked up again on its return: the verdict of the last window is kept, not one for
    // each window seen.
    EXPECT_EQ(system.levelQueries, (std::vector<std::uintptr_t>{0x10, 0x20, 0x10}));
    // The first move and the two operations on 0x20; the three aimed at 0x10 were refused before
    // sending.
    EXPECT_EQ(system.calls.size(), 3u);
}

// Asks the real system about the test process itself, so it checks a range, as the level depends
// on how the tests were started.
TEST(WinInputSystem, OwnIntegrityLevelIsReadable) {
    const auto level = user32InputSystem().ownIntegrity();
    ASSERT_TRUE(level.has_value());
    EXPECT_GE(*level, lowLevel);
    EXPECT_LE(*level, systemLevel);
}

TEST(WinInputSystem, RealSendInputAcceptsARecord) {
    const auto injector = newPlatformInput();
    ASSERT_NE(injector, nullptr);
    // One real record that moves the pointer by nothing; success means SendInput reported it as
    // inserted.
    EXPECT_FALSE(injector->Move(0, 0));
    EXPECT_FALSE(injector->Text(""));
}

TEST(WinInputLock, CallsLockWorkStationOnceAndSendsNoInput) {
    struct lockCase {
        const char* name;
        bool works;
        std::string error;
    };
    for (const lockCase& c : {lockCase{"locks", true, ""}, lockCase{"refused", false, "Windows menolak mengunci PC"}}) {
        fakeSystem system;
        system.lockWorks = c.works;
        // A window above the agent's level refuses input, not the lock.
        system.foreground = 7;
        // Above the fake's own default of 0x2000, so a key or a move would be refused in this
        // setup.
        system.levels[7] = 0x3000;
        winInput input(system);
        // A successful lock gives an Error with an empty message, so one comparison serves both
        // cases.
        EXPECT_EQ(input.Lock().message(), c.error) << c.name;
        EXPECT_EQ(system.locks, 1) << c.name;
        EXPECT_TRUE(system.calls.empty()) << c.name;
    }
}

}  // namespace
}  // namespace lirvano
