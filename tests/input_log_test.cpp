#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "input/input.hpp"
#include "input/input_log.hpp"
#include "system/log.hpp"

namespace lirvano {
namespace {

// Captures the log lines without their "HH:MM:SS " prefix.
class InputLogTest : public testing::Test {
protected:
    void SetUp() override {
        setLogSink([this](std::string_view line) {
            ASSERT_GE(line.size(), 9u);
            ASSERT_EQ(line[2], ':');
            ASSERT_EQ(line[5], ':');
            ASSERT_EQ(line[8], ' ');
            lines.emplace_back(line.substr(9));
        });
    }
    void TearDown() override { setLogSink(nullptr); }

    std::vector<std::string> lines;
    std::unique_ptr<Input> injector = newLogInput();
};

TEST_F(InputLogTest, EachOperationLogsOneLine) {
    struct call {
        std::function<Error(Input&)> run;
        std::string line;
    };
    const call calls[] = {
        {[](Input& in) { return in.Key(0x41, keyAct::tap); }, "input key vk=0x41 tap\n"},
        {[](Input& in) { return in.Key(160, keyAct::down); }, "input key vk=0xa0 down\n"},
        {[](Input& in) { return in.Key(8, keyAct::up); }, "input key vk=0x8 up\n"},
        {[](Input& in) { return in.Key(0, keyAct::tap); }, "input key vk=0x0 tap\n"},
        {[](Input& in) { return in.Key(9, static_cast<keyAct>(7)); }, "input key vk=0x9 \n"},
        {[](Input& in) { return in.Text("halo\ndunia"); }, "input text \"halo\u23CEdunia\"\n"},
        {[](Input& in) { return in.Text("a\tb\r\n\n"); }, "input text \"a\\tb\\r\u23CE\u23CE\"\n"},
        {[](Input& in) { return in.Text("say \"hi\" \\ \x01"); }, "input text \"say \\\"hi\\\" \\\\ \\x01\"\n"},
        {[](Input& in) { return in.Text("\xF0\x9F\x98\x80"); }, "input text \"\xF0\x9F\x98\x80\"\n"},
        {[](Input& in) { return in.Move(2000, -3); }, "input move 2000 -3\n"},
        {[](Input& in) { return in.Button(mouseButton::right, keyAct::up); }, "input btn right up\n"},
        {[](Input& in) { return in.Button(mouseButton::left, keyAct::tap); }, "input btn left tap\n"},
        {[](Input& in) { return in.Button(mouseButton::middle, keyAct::down); }, "input btn middle down\n"},
        {[](Input& in) { return in.Button(static_cast<mouseButton>(-1), keyAct::down); }, "input btn  down\n"},
        {[](Input& in) { return in.Wheel(-30, 120); }, "input wheel -30 120\n"},
        {[](Input& in) { return in.Lock(); }, "input lock\n"},
    };
    for (const call& c : calls) {
        lines.clear();
        EXPECT_FALSE(c.run(*injector));
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
    }
}

TEST_F(InputLogTest, BehindTheInterpreter) {
    inputSession session(injector.get());
    auto handle = [&](protocol::input m) { EXPECT_FALSE(session.handle(m)); };
    handle(protocol::keyPress{"KeyA", ""});
    handle(protocol::keyPress{"ShiftLeft", "d"});
    handle(protocol::keyPress{"Backspace", ""});
    handle(protocol::pointerMove{5000, -3});
    handle(protocol::buttonPress{"right", "u"});  // not held: filtered
    handle(protocol::buttonPress{"right", "d"});
    handle(protocol::buttonPress{"", ""});
    handle(protocol::wheelTurn{-30, 120});
    handle(protocol::typedText{"halo\ndunia"});
    EXPECT_FALSE(session.releaseAll());

    EXPECT_EQ(lines, (std::vector<std::string>{
                         "input key vk=0x41 tap\n",
                         "input key vk=0xa0 down\n",
                         "input key vk=0x8 tap\n",
                         "input move 2000 -3\n",
                         "input btn right down\n",
                         "input btn left tap\n",
                         "input wheel -30 120\n",
                         "input text \"halo\u23CEdunia\"\n",
                         "input key vk=0xa0 up\n",
                         "input btn right up\n",
                     }));
}

}  // namespace
}  // namespace lirvano
