#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <string>
#include <vector>

#include "input/input_kwin.hpp"
#include "input/keys.hpp"

namespace lirvano {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// KWin's side: events as "key 30 down", "button 272 up", "motion 3 -4", "wheel 0 -1".
struct fakeKwin {
    std::vector<std::string> events;
    int opened = 0;
    Error openError;
    bool dropOnSync = false;
    fakeInputOpen opener();
};

class fakeDevice final : public fakeInputDevice {
public:
    explicit fakeDevice(fakeKwin& kwin) : kwin(kwin) {}
    void key(evdevCode code, bool press) override {
        kwin.events.push_back("key " + std::to_string(code) + (press ? " down" : " up"));
    }
    void button(std::uint32_t code, bool press) override {
        kwin.events.push_back("button " + std::to_string(code) + (press ? " down" : " up"));
    }
    void motion(double dx, double dy) override {
        kwin.events.push_back("motion " + std::to_string(static_cast<int>(dx)) + " " + std::to_string(static_cast<int>(dy)));
    }
    void wheel(wheelAxis axis, std::int64_t notches) override {
        kwin.events.push_back("wheel " + std::to_string(static_cast<int>(axis)) + " " + std::to_string(notches));
    }
    Error sync() override {
        if (!kwin.dropOnSync) return {};
        lost = true;
        return Error("koneksi ke kompositor Wayland terputus");
    }
    bool connected() const override { return !lost; }

private:
    fakeKwin& kwin;
    bool lost = false;
};

fakeInputOpen fakeKwin::opener() {
    return [this]() -> Result<std::unique_ptr<fakeInputDevice>> {
        ++opened;
        if (openError) return openError;
        return std::unique_ptr<fakeInputDevice>(std::make_unique<fakeDevice>(*this));
    };
}

// 'a' plain, 'A' with Shift, '@' with AltGr.
std::optional<keyStroke> smallLayout(char32_t rune) {
    switch (rune) {
        case U'a': return keyStroke{KEY_A};
        case U'A': return keyStroke{KEY_A, true};
        case U'@': return keyStroke{KEY_Q, false, true};
        default: return std::nullopt;
    }
}

std::uint16_t vk(std::string_view name) { return *lookupKey(name); }

TEST(KwinInput, EventsOfEachMessage) {
    struct eventCase {
        const char* what;
        std::function<Error(Input&)> call;
        std::vector<std::string> events;
    };
    const std::vector<eventCase> cases = {
        {"key tap", [](Input& i) { return i.Key(vk("KeyA"), keyAct::tap); }, {"key 30 down", "key 30 up"}},
        {"key down", [](Input& i) { return i.Key(vk("ControlLeft"), keyAct::down); }, {"key 29 down"}},
        {"key up", [](Input& i) { return i.Key(vk("ArrowDown"), keyAct::up); }, {"key 108 up"}},
        {"text", [](Input& i) { return i.Text("aA@\r\n"); },
         {"key 30 down", "key 30 up", "key 42 down", "key 30 down", "key 30 up", "key 42 up", "key 100 down",
          "key 16 down", "key 16 up", "key 100 up", "key 28 down", "key 28 up"}},
        {"left click", [](Input& i) { return i.Button(mouseButton::left, keyAct::tap); },
         {"button 272 down", "button 272 up"}},
        {"middle down", [](Input& i) { return i.Button(mouseButton::middle, keyAct::down); }, {"button 274 down"}},
        {"motion", [](Input& i) { return i.Move(3, -4); }, {"motion 3 -4"}},
        {"wheel", [](Input& i) { return i.Wheel(-120, 240); }, {"wheel 0 -2", "wheel 1 -1"}},
        {"half a notch", [](Input& i) { return i.Wheel(60, 0); }, {}},
    };
    for (const eventCase& c : cases) {
        fakeKwin kwin;
        kwinInput input(kwin.opener(), smallLayout);
        EXPECT_FALSE(c.call(input)) << c.what;
        EXPECT_EQ(kwin.events, c.events) << c.what;
    }
}

TEST(KwinInput, TextTheLayoutLacksIsRefusedWhole) {
    fakeKwin kwin;
    kwinInput input(kwin.opener(), smallLayout);
    EXPECT_EQ(input.Text("aa\xC3\xA9").message(), "layout keyboard tidak punya tombol untuk karakter \"\xC3\xA9\"");
    EXPECT_THAT(kwin.events, IsEmpty());
    EXPECT_EQ(kwin.opened, 0);
}

TEST(KwinInput, LostConnectionIsOpenedAfresh) {
    fakeKwin kwin;
    kwinInput input(kwin.opener(), smallLayout);
    ASSERT_FALSE(input.Move(1, 1));
    kwin.dropOnSync = true;
    EXPECT_EQ(input.Move(1, 1).message(), "koneksi ke kompositor Wayland terputus");
    kwin.dropOnSync = false;
    ASSERT_FALSE(input.Move(1, 1));
    EXPECT_EQ(kwin.opened, 2);
    kwin.openError = Error("kompositor tidak menawarkan org_kde_kwin_fake_input kepada program ini");
    kwin.dropOnSync = true;
    EXPECT_FALSE(input.Move(1, 1).message().empty());
    EXPECT_EQ(input.Key(vk("KeyA"), keyAct::tap).message(),
              "kompositor tidak menawarkan org_kde_kwin_fake_input kepada program ini");
}

}  // namespace
}  // namespace lirvano
