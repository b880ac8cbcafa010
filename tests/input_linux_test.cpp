#include <gtest/gtest.h>

#include "input_platform.hpp"

namespace lirvano {
namespace {

TEST(LinuxInput, EveryOperationExplainsTheMissingX11Session) {
    const auto injector = newPlatformInput();
    ASSERT_NE(injector, nullptr);
    const std::string want = "kontrol keyboard/mouse di Linux butuh sesi X11 (belum tersedia)";
    EXPECT_EQ(injector->Button(mouseButton::left, keyAct::tap).message(), want);
    EXPECT_EQ(injector->Key(65, keyAct::tap).message(), want);
    EXPECT_EQ(injector->Move(1, 1).message(), want);
    EXPECT_EQ(injector->Text("a").message(), want);
    EXPECT_EQ(injector->Wheel(0, 120).message(), want);
}

}  // namespace
}  // namespace lirvano
