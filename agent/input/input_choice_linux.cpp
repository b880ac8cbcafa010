#include "input/input_choice.hpp"

#include "input/input_kwin.hpp"
#include "input/input_portal.hpp"
#include "input/input_uinput.hpp"
#include "input/input_unreachable.hpp"
#include "input/input_wayland.hpp"
#include "input/input_x11.hpp"
#include "input/wayland_devices.hpp"

namespace lirvano {
namespace {

chosenInput noWayIn(const desktopSession& session, const std::string& tried) {
    const std::string where = "jendela " + sessionLabel(session);
    return {std::make_unique<unreachableInput>(
                Error("kontrol keyboard/mouse tidak sampai ke " + where + ": " + tried)),
            "tidak ada yang sampai ke " + where, false};
}

}  // namespace

chosenInput chooseInputFor(const desktopSession& session, const std::vector<waylandWay>& ways) {
    if (session.kind == sessionKind::none)
        return {std::make_unique<x11Input>(), "X11 (DISPLAY tidak tersedia)", true};
    if (session.kind == sessionKind::x11) return {std::make_unique<x11Input>(), "X11", true};
    std::string tried;
    for (const waylandWay& way : ways) {
        Result<std::unique_ptr<Input>> input = way.probe();
        if (input) return {std::move(*input), sessionLabel(session) + way.name, true};
        // Ways over the same connection fail alike when it is not there: said once.
        const std::string& why = input.error().message();
        if (tried.find(why) == std::string::npos) tried += (tried.empty() ? "" : "; ") + why;
    }
    if (tried.empty()) tried = "agent ini tidak punya jalur input untuk Wayland";
    return noWayIn(session, tried);
}

std::vector<waylandWay> waylandWays() {
    // A wlroots compositor's virtual devices: the probe's are kept for the injector, and
    // it opens new ones when the connection is lost.
    const injectorProbe wlroots = []() -> Result<std::unique_ptr<Input>> {
        auto devices = openWlrootsDevices();
        if (!devices) return devices.error();
        return std::unique_ptr<Input>(std::make_unique<waylandInput>(openWlrootsDevices, std::move(*devices)));
    };
    // KWin, where it lets this program use its fake input.
    const injectorProbe kwin = []() -> Result<std::unique_ptr<Input>> {
        auto device = openKwinFakeInput();
        if (!device) return device.error();
        return std::unique_ptr<Input>(std::make_unique<kwinInput>(openKwinFakeInput, systemLayoutLookup()));
    };
    // GNOME and the others whose desktop portal offers a RemoteDesktop session: its
    // dialog comes at the first message, not at start-up.
    const injectorProbe portal = []() -> Result<std::unique_ptr<Input>> {
        auto bus = openSessionPortal();
        if (!bus) return bus.error();
        if (Error err = portalOffersInput(**bus)) return err;
        return std::unique_ptr<Input>(std::make_unique<portalInput>(openSessionPortal, fileTokenStore()));
    };
    // Anywhere else a device of the agent's own in the kernel, where the user may create
    // one (the package's udev rule lets the user at the seat).
    const injectorProbe uinput = []() -> Result<std::unique_ptr<Input>> {
        auto kernel = newSystemUinput();
        if (Error err = uinputWritable(*kernel)) return err;
        return std::unique_ptr<Input>(std::make_unique<uinputInput>(std::move(kernel), systemLayoutLookup()));
    };
    return {{"", wlroots},
            {" lewat fake input KWin", kwin},
            {" lewat portal RemoteDesktop", portal},
            {" lewat /dev/uinput", uinput}};
}

chosenInput choosePlatformInput() { return chooseInputFor(currentSession(), waylandWays()); }

}  // namespace lirvano
