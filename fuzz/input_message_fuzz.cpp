// Inbound WebSocket text messages, as the reader handles them: decoded once into a typed
// message, a "ping" answered with a pong, input handed to the connection's inputSession,
// and at the end of the connection everything still held released.
//
// The input is one message, or several separated by the record separator 0x1E (as in JSON
// text sequences; the byte cannot stand raw in a JSON text), one connection's worth, so
// that held keys and buttons build up across messages.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

#include "fuzz_check.hpp"
#include <variant>

#include "input/input.hpp"
#include "input/keys.hpp"
#include "protocol/inbound.hpp"
#include "protocol/outbound.hpp"
#include "text/json_read.hpp"
#include "text/utf8.hpp"

namespace lirvano {
namespace {

// An injector that checks every call against the interpreter's promises: amounts
// limited, texts valid and bounded, keys from the table, and no "down" of something held
// or "up" of something not held ever reaching it. Every third call fails, so the paths
// where the injector's error comes back are taken too.
class checkingInput final : public Input {
public:
    std::set<std::uint16_t> keysHeld;
    std::set<mouseButton> buttonsHeld;
    std::size_t calls = 0;

    Error Button(mouseButton button, keyAct action) override {
        FUZZ_REQUIRE(button == mouseButton::left || button == mouseButton::right ||
                     button == mouseButton::middle);
        track(buttonsHeld, button, action);
        return outcome();
    }
    Error Key(std::uint16_t code, keyAct action) override {
        FUZZ_REQUIRE(isTableCode(code));
        track(keysHeld, code, action);
        return outcome();
    }
    Error Move(std::int64_t dx, std::int64_t dy) override {
        FUZZ_REQUIRE(dx != 0 || dy != 0);
        FUZZ_REQUIRE(dx >= -2000 && dx <= 2000 && dy >= -2000 && dy <= 2000);
        return outcome();
    }
    Error Text(std::string_view text) override {
        FUZZ_REQUIRE(!text.empty());
        FUZZ_REQUIRE(validUtf8(text));
        FUZZ_REQUIRE(codePoints(text) <= 2000);
        return outcome();
    }
    Error Wheel(std::int64_t x, std::int64_t y) override {
        FUZZ_REQUIRE(x != 0 || y != 0);
        FUZZ_REQUIRE(x >= -2400 && x <= 2400 && y >= -2400 && y <= 2400);
        return outcome();
    }
    Error Lock() override { return outcome(); }

private:
    template <class T>
    static void track(std::set<T>& held, T what, keyAct action) {
        switch (action) {
            case keyAct::tap: break;
            case keyAct::down: FUZZ_REQUIRE(held.insert(what).second); break;
            case keyAct::up: FUZZ_REQUIRE(held.erase(what) == 1); break;
            default: FUZZ_REQUIRE(!"action outside keyAct");
        }
    }
    static bool isTableCode(std::uint16_t code) {
        return keyByVirtualKey(code) != nullptr;
    }
    static std::size_t codePoints(std::string_view text) {
        std::size_t count = 0;
        for (std::size_t pos = 0; pos < text.size(); ++count) decodeRune(text, pos);
        return count;
    }
    Error outcome() { return ++calls % 3 == 0 ? Error("injector gagal") : Error(); }
};

void checkPong(std::string_view text, const protocol::ping& asked) {
    const std::string pong = protocol::pong(asked, 1234.5);
    FUZZ_REQUIRE(jsonValid(pong));
    // The t value is passed on as it was written, invalid UTF-8 included; the rest of the
    // reply is the agent's own.
    if (validUtf8(text)) FUZZ_REQUIRE(validUtf8(pong));
    FUZZ_REQUIRE(pong.starts_with("{\"now\":1234.500,\"t\":"));
    FUZZ_REQUIRE(pong.ends_with(",\"type\":\"pong\"}"));
}

void handleMessage(std::string_view text, inputSession& session, inputSession& inputOff) {
    const auto msg = protocol::decode(text);
    if (!msg) return;
    FUZZ_REQUIRE(jsonValid(text));
    if (const auto* asked = std::get_if<protocol::ping>(&*msg)) checkPong(text, *asked);
    const auto* in = std::get_if<protocol::input>(&*msg);
    if (!in) return;

    (void)session.handle(*in);
    FUZZ_REQUIRE(inputOff.handle(*in).message() == "kontrol keyboard/mouse dimatikan di agent");
}

}  // namespace
}  // namespace lirvano

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lirvano;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    checkingInput injector;
    inputSession session(&injector);
    inputSession inputOff(nullptr);

    for (std::size_t start = 0; start <= all.size();) {
        std::size_t end = all.find('\x1e', start);
        if (end == std::string_view::npos) end = all.size();
        handleMessage(all.substr(start, end - start), session, inputOff);
        start = end + 1;
    }

    (void)session.releaseAll();
    FUZZ_REQUIRE(injector.keysHeld.empty());
    FUZZ_REQUIRE(injector.buttonsHeld.empty());
    FUZZ_REQUIRE(!inputOff.releaseAll());
    return 0;
}
