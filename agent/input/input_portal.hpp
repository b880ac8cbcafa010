// Injection through the desktop portal's RemoteDesktop session (GNOME, and the other
// desktops whose portal offers it): the portal asks the user once whether this program may
// control the keyboard and pointer, and where it can persist that choice it hands back a
// restore token, which the agent keeps so that later runs start without asking. Keys and
// text go as keysyms (the desktop finds them in its own layout), the pointer as relative
// motion, buttons and wheel steps. The D-Bus calls sit behind `portalBus`, so the session's
// set-up, the token and every call's arguments work without a session bus.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "input/input.hpp"
#include "input/session_lock.hpp"
#include "input/input_x11.hpp"  // wheelAccumulator: whole steps, as on X11
#include "text/error.hpp"

namespace lirvano {

// The a{sv} values the RemoteDesktop calls and answers carry here.
using portalValue = std::variant<std::uint32_t, std::string, bool>;
using portalOptions = std::map<std::string, portalValue>;
// The plain arguments of a Notify* call after its session and options.
using notifyArgument = std::variant<std::int32_t, std::uint32_t, double>;

class portalBus {
public:
    virtual ~portalBus() = default;
    // The portal's AvailableDeviceTypes (1 keyboard, 2 pointer); an error when the session
    // bus has no RemoteDesktop portal.
    virtual Result<std::uint32_t> availableDeviceTypes() = 0;
    // One of CreateSession, SelectDevices and Start (session: the session's object path,
    // empty for CreateSession), waited for until its Request answers: the answer's results,
    // or an error for a refusal or a cancelled dialog.
    virtual Result<portalOptions> request(const std::string& method, const std::string& session,
                                          const portalOptions& options) = 0;
    // One Notify* call on the session with empty options.
    virtual Error notify(const std::string& method, const std::string& session,
                         const std::vector<notifyArgument>& arguments) = 0;
};

using portalBusOpen = std::function<Result<std::unique_ptr<portalBus>>()>;

// Where the restore token lives between runs.
struct portalTokenStore {
    std::function<std::string()> load;  // empty when none
    std::function<void(const std::string&)> save;
};

// The user's session bus, through sd-bus.
Result<std::unique_ptr<portalBus>> openSessionPortal();
// $XDG_STATE_HOME/lirvano/remote-desktop-token (~/.local/state/... without it).
portalTokenStore fileTokenStore();

class portalInput final : public Input {
public:
    portalInput(portalBusOpen open, portalTokenStore tokens) : open(std::move(open)), tokens(std::move(tokens)) {}

    Error Button(mouseButton button, keyAct action) override;
    Error Key(std::uint16_t virtualKey, keyAct action) override;
    Error Move(std::int64_t dx, std::int64_t dy) override;
    Error Text(std::string_view utf8) override;
    Error Wheel(std::int64_t x, std::int64_t y) override;
    // Through the session's screensaver or logind (session_lock.hpp), not the compositor.
    Error Lock() override { return lockSession(runProgram); }

private:
    // Runs one operation under `mu` in a started session, starting one first when needed
    // (the portal may show its dialog then); a failed call drops the session, so that the
    // next operation starts a new one.
    Error withSession(const std::function<Error()>& operation);
    Error startSession();
    Error keysym(std::uint32_t keysym, keyAct action);
    Error call(const std::string& method, const std::vector<notifyArgument>& arguments);

    portalBusOpen open;
    portalTokenStore tokens;
    std::mutex mu;  // held around every operation; guards everything below
    std::unique_ptr<portalBus> bus;
    std::string session;  // the started session's object path, empty before
    int tokenCount = 0;   // makes each request's handle_token new
    wheelAccumulator wheelX, wheelY;
};

// Whether the session bus has a RemoteDesktop portal that offers keyboard and pointer.
Error portalOffersInput(portalBus& bus);

}  // namespace lirvano
