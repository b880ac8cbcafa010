#include <gtest/gtest.h>

#include "input/input_choice.hpp"
#include "input/input_x11.hpp"
#include "recording_input.hpp"

namespace lirvano {
namespace {

desktopSession wayland(std::string desktop) { return {sessionKind::wayland, std::move(desktop)}; }

waylandWay answering(std::string name, std::vector<std::string>* tried) {
    return {std::move(name), [tried, name] {
                tried->push_back("ok");
                return Result<std::unique_ptr<Input>>(std::make_unique<recordingInput>());
            }};
}

waylandWay refusing(std::string why, std::vector<std::string>* tried) {
    return {"", [tried, why] {
                tried->push_back(why);
                return Result<std::unique_ptr<Input>>(Error(why));
            }};
}

TEST(InputChoice, X11AndNoSessionUseXTest) {
    const chosenInput x11 = chooseInputFor({sessionKind::x11, "XFCE"}, {});
    EXPECT_NE(dynamic_cast<x11Input*>(x11.input.get()), nullptr);
    EXPECT_EQ(x11.path, "X11");
    EXPECT_TRUE(x11.reaches);
    // With no session at all the X11 injector still answers each message with why.
    const chosenInput none = chooseInputFor({}, {});
    EXPECT_NE(dynamic_cast<x11Input*>(none.input.get()), nullptr);
    EXPECT_EQ(none.path, "X11 (DISPLAY tidak tersedia)");
    EXPECT_TRUE(none.reaches);
}

TEST(InputChoice, WaylandTakesTheFirstWayThatAnswers) {
    std::vector<std::string> tried;
    const chosenInput chosen = chooseInputFor(
        wayland("sway"), {refusing("tidak ada A", &tried), answering(" lewat B", &tried), answering(" lewat C", &tried)});
    EXPECT_NE(dynamic_cast<recordingInput*>(chosen.input.get()), nullptr);
    EXPECT_EQ(chosen.path, "Wayland (sway) lewat B");
    EXPECT_TRUE(chosen.reaches);
    EXPECT_EQ(tried, (std::vector<std::string>{"tidak ada A", "ok"})) << "C is not tried";
}

TEST(InputChoice, WaylandWithoutAWayInSaysWhyAndPressesNothing) {
    struct refusalCase {
        std::vector<std::string> refusals;
        std::string reason;
    };
    const std::vector<refusalCase> cases = {
        {{"A tidak ada", "B ditolak"}, "A tidak ada; B ditolak"},
        {{"A tidak ada", "A tidak ada", "C ditolak"}, "A tidak ada; C ditolak"},
        {{}, "agent ini tidak punya jalur input untuk Wayland"},
    };
    for (const refusalCase& c : cases) {
        std::vector<std::string> tried;
        std::vector<waylandWay> ways;
        for (const std::string& why : c.refusals) ways.push_back(refusing(why, &tried));
        const chosenInput chosen = chooseInputFor(wayland("GNOME"), ways);
        EXPECT_FALSE(chosen.reaches);
        EXPECT_EQ(chosen.path, "tidak ada yang sampai ke jendela Wayland (GNOME)");
        ASSERT_NE(chosen.input, nullptr);
        const std::string told = "kontrol keyboard/mouse tidak sampai ke jendela Wayland (GNOME): " + c.reason;
        EXPECT_EQ(chosen.input->Key(65, keyAct::tap).message(), told);
        EXPECT_EQ(chosen.input->Key(65, keyAct::down).message(), told);
        EXPECT_EQ(chosen.input->Button(mouseButton::left, keyAct::down).message(), told);
        EXPECT_EQ(chosen.input->Move(1, 2).message(), told);
        EXPECT_EQ(chosen.input->Wheel(0, 120).message(), told);
        EXPECT_EQ(chosen.input->Text("halo").message(), told);
        // A release after a phone leaves lets go of nothing: no complaint in the log.
        EXPECT_FALSE(chosen.input->Key(65, keyAct::up));
        EXPECT_FALSE(chosen.input->Button(mouseButton::left, keyAct::up));
    }
}

}  // namespace
}  // namespace lirvano
