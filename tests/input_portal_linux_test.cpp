#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <sstream>
#include <string>
#include <vector>

#include "input/input_portal.hpp"
#include "input/keys.hpp"

namespace lirvano {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

std::string show(const portalValue& value) {
    if (const auto* u = std::get_if<std::uint32_t>(&value)) return std::to_string(*u);
    if (const auto* s = std::get_if<std::string>(&value)) return "'" + *s + "'";
    return std::get<bool>(value) ? "true" : "false";
}

std::string show(const notifyArgument& argument) {
    if (const auto* i = std::get_if<std::int32_t>(&argument)) return "i" + std::to_string(*i);
    if (const auto* u = std::get_if<std::uint32_t>(&argument)) return "u" + std::to_string(*u);
    std::ostringstream out;
    out << "d" << std::get<double>(argument);
    return out.str();
}

// The portal's side: every call as one line ("CreateSession  handle_token='lirvano1' ...",
// "NotifyPointerMotion /s/1 d3 d-4"), with answers and refusals set by the test.
struct fakePortal {
    std::vector<std::string> calls;
    std::uint32_t deviceTypes = 3;
    std::string restoreTokenToGive = "token-2";
    std::map<std::string, Error> refusing;  // method -> its error
    int opened = 0;
    int sessions = 0;

    portalBusOpen opener();
};

class fakeBus final : public portalBus {
public:
    explicit fakeBus(fakePortal& portal) : portal(portal) {}
    Result<std::uint32_t> availableDeviceTypes() override { return portal.deviceTypes; }
    Result<portalOptions> request(const std::string& method, const std::string& session,
                                  const portalOptions& options) override {
        std::string line = method + " " + session;
        for (const auto& [key, value] : options) line += " " + key + "=" + show(value);
        portal.calls.push_back(line);
        if (const auto refused = portal.refusing.find(method); refused != portal.refusing.end()) return refused->second;
        if (method == "CreateSession") return portalOptions{{"session_handle", "/s/" + std::to_string(++portal.sessions)}};
        if (method == "Start" && !portal.restoreTokenToGive.empty())
            return portalOptions{{"devices", 3u}, {"restore_token", portal.restoreTokenToGive}};
        return portalOptions{};
    }
    Error notify(const std::string& method, const std::string& session,
                 const std::vector<notifyArgument>& arguments) override {
        std::string line = method + " " + session;
        for (const notifyArgument& argument : arguments) line += " " + show(argument);
        portal.calls.push_back(line);
        if (const auto refused = portal.refusing.find(method); refused != portal.refusing.end()) return refused->second;
        return {};
    }

private:
    fakePortal& portal;
};

portalBusOpen fakePortal::opener() {
    return [this]() -> Result<std::unique_ptr<portalBus>> {
        ++opened;
        return std::unique_ptr<portalBus>(std::make_unique<fakeBus>(*this));
    };
}

struct memoryTokens {
    std::string kept;
    std::vector<std::string> saved;
    portalTokenStore store() {
        return {[this] { return kept; }, [this](const std::string& t) {
                    kept = t;
                    saved.push_back(t);
                }};
    }
};

std::uint16_t vk(std::string_view name) { return *lookupKey(name); }

TEST(PortalInput, FirstMessageStartsTheSessionAndKeepsItsRestoreToken) {
    fakePortal portal;
    memoryTokens tokens;
    portalInput input(portal.opener(), tokens.store());
    EXPECT_EQ(portal.opened, 0) << "nothing asked before the first message";
    ASSERT_FALSE(input.Move(3, -4));
    ASSERT_FALSE(input.Move(1, 1));
    EXPECT_THAT(portal.calls,
                ElementsAre("CreateSession  handle_token='lirvano1' session_handle_token='lirvano2'",
                            "SelectDevices /s/1 handle_token='lirvano3' persist_mode=2 types=3",
                            "Start /s/1 handle_token='lirvano4'", "NotifyPointerMotion /s/1 d3 d-4",
                            "NotifyPointerMotion /s/1 d1 d1"));
    EXPECT_THAT(tokens.saved, ElementsAre("token-2"));
}

TEST(PortalInput, KeptTokenRestoresWithoutAsking) {
    fakePortal portal;
    memoryTokens tokens;
    tokens.kept = "token-1";
    portal.restoreTokenToGive = "token-3";
    portalInput input(portal.opener(), tokens.store());
    ASSERT_FALSE(input.Key(vk("KeyA"), keyAct::tap));
    EXPECT_EQ(portal.calls[1], "SelectDevices /s/1 handle_token='lirvano3' persist_mode=2 restore_token='token-1' types=3");
    EXPECT_THAT(tokens.saved, ElementsAre("token-3")) << "each start spends the old token";
}

TEST(PortalInput, CallsOfEachMessage) {
    struct callCase {
        const char* what;
        std::function<Error(Input&)> call;
        std::vector<std::string> calls;
    };
    const std::vector<callCase> cases = {
        {"key tap", [](Input& i) { return i.Key(vk("KeyA"), keyAct::tap); },
         {"NotifyKeyboardKeysym /s/1 i97 u1", "NotifyKeyboardKeysym /s/1 i97 u0"}},
        {"key down", [](Input& i) { return i.Key(vk("ShiftLeft"), keyAct::down); },
         {"NotifyKeyboardKeysym /s/1 i65505 u1"}},
        {"key up", [](Input& i) { return i.Key(vk("Enter"), keyAct::up); }, {"NotifyKeyboardKeysym /s/1 i65293 u0"}},
        {"text", [](Input& i) { return i.Text("\xC3\xA9\xE4\xB8\x96\t\r\n"); },
         {"NotifyKeyboardKeysym /s/1 i233 u1", "NotifyKeyboardKeysym /s/1 i233 u0",
          "NotifyKeyboardKeysym /s/1 i16797206 u1", "NotifyKeyboardKeysym /s/1 i16797206 u0",
          "NotifyKeyboardKeysym /s/1 i65289 u1", "NotifyKeyboardKeysym /s/1 i65289 u0",
          "NotifyKeyboardKeysym /s/1 i65293 u1", "NotifyKeyboardKeysym /s/1 i65293 u0"}},
        {"left click", [](Input& i) { return i.Button(mouseButton::left, keyAct::tap); },
         {"NotifyPointerButton /s/1 i272 u1", "NotifyPointerButton /s/1 i272 u0"}},
        {"right down", [](Input& i) { return i.Button(mouseButton::right, keyAct::down); },
         {"NotifyPointerButton /s/1 i273 u1"}},
        {"middle up", [](Input& i) { return i.Button(mouseButton::middle, keyAct::up); },
         {"NotifyPointerButton /s/1 i274 u0"}},
        {"wheel up and right", [](Input& i) { return i.Wheel(240, 120); },
         {"NotifyPointerAxisDiscrete /s/1 u0 i-1", "NotifyPointerAxisDiscrete /s/1 u1 i2"}},
        {"half a notch", [](Input& i) { return i.Wheel(0, -60); }, {}},
    };
    for (const callCase& c : cases) {
        fakePortal portal;
        memoryTokens tokens;
        portalInput input(portal.opener(), tokens.store());
        EXPECT_FALSE(c.call(input)) << c.what;
        ASSERT_GE(portal.calls.size(), 3u) << c.what;
        const std::vector<std::string> after(portal.calls.begin() + 3, portal.calls.end());
        EXPECT_EQ(after, c.calls) << c.what;
    }
}

TEST(PortalInput, RefusedSessionIsTheMessagesErrorAndIsAskedForAgain) {
    fakePortal portal;
    memoryTokens tokens;
    portal.refusing["Start"] = Error("portal RemoteDesktop: pengguna tidak mengizinkan kontrol keyboard/mouse");
    portalInput input(portal.opener(), tokens.store());
    EXPECT_EQ(input.Key(vk("KeyA"), keyAct::tap).message(),
              "portal RemoteDesktop: pengguna tidak mengizinkan kontrol keyboard/mouse");
    EXPECT_THAT(tokens.saved, IsEmpty());
    portal.refusing.clear();
    portal.calls.clear();
    ASSERT_FALSE(input.Key(vk("KeyA"), keyAct::tap));
    EXPECT_EQ(portal.opened, 2);
    EXPECT_EQ(portal.calls.size(), 3u + 2);
}

TEST(PortalInput, FailedCallEndsTheSessionAndTheNextMessageStartsANewOne) {
    fakePortal portal;
    memoryTokens tokens;
    portalInput input(portal.opener(), tokens.store());
    ASSERT_FALSE(input.Move(1, 0));
    portal.refusing["NotifyPointerMotion"] = Error("portal RemoteDesktop NotifyPointerMotion: No such session");
    EXPECT_EQ(input.Move(1, 0).message(), "portal RemoteDesktop NotifyPointerMotion: No such session");
    portal.refusing.clear();
    portal.calls.clear();
    ASSERT_FALSE(input.Move(1, 0));
    EXPECT_EQ(portal.calls.front(), "CreateSession  handle_token='lirvano5' session_handle_token='lirvano6'");
    EXPECT_EQ(portal.calls.back(), "NotifyPointerMotion /s/2 d1 d0");
}

TEST(PortalInput, UnknownKeyIsRefusedWithoutAsking) {
    fakePortal portal;
    memoryTokens tokens;
    portalInput input(portal.opener(), tokens.store());
    EXPECT_EQ(input.Key(999, keyAct::tap).message(), "kode tombol virtual 999 tidak dikenal");
    EXPECT_EQ(portal.opened, 0);
}

TEST(PortalInput, OffersInputOnlyWithKeyboardAndPointer) {
    struct typesCase {
        std::uint32_t types;
        bool offers;
    };
    for (const typesCase c : {typesCase{3, true}, {7, true}, {1, false}, {2, false}, {0, false}}) {
        fakePortal portal;
        portal.deviceTypes = c.types;
        fakeBus bus(portal);
        const Error err = portalOffersInput(bus);
        EXPECT_EQ(!err, c.offers) << c.types;
        if (err) {
            EXPECT_EQ(err.message(), "portal RemoteDesktop tidak menawarkan keyboard dan pointer");
        }
    }
}

}  // namespace
}  // namespace lirvano
