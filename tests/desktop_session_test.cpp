/*
 * Checks how a desktop session is recognised from environment variables and how it is labelled for
 * display. Each row supplies a made-up environment through a lookup callback, so the real
 * variables of the machine running the tests play no part. The detected session is then passed on
 * to the label function, so one row covers both steps.
 */
#include <gtest/gtest.h>

#include <map>

#include "system/desktop_session.hpp"

namespace lirvano {
namespace {

using environment = std::map<std::string, std::string, std::less<>>;

// The map's transparent comparator lets find take the string_view without building a string for
// each lookup.
desktopSession detect(const environment& env) {
    return detectSession([&](std::string_view name) -> std::optional<std::string> {
        const auto found = env.find(name);
        // Unset is reported as nullopt, while a variable set to nothing comes back as an empty
        // string; the detector itself has to treat the two alike.
        if (found == env.end()) return std::nullopt;
        return found->second;
    });
}

struct sessionCase {
    const char* what;
    environment env;
    sessionKind kind;
    std::string desktop;
    std::string label;
};

// A Wayland sign outranks DISPLAY, since Xwayland sets that too. In XDG_CURRENT_DESKTOP, a
// colon-separated list, empty entries are skipped: ubuntu:GNOME gives GNOME, labwc:wlroots gives
// labwc and ::Weston: gives Weston. SWAYSOCK names the desktop only when that list does not.
TEST(DesktopSession, KindAndDesktopFromTheEnvironment) {
    const std::vector<sessionCase> cases = {
        {"nothing set", {}, sessionKind::none, "", ""},
        {"empty variables count as unset", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, sessionKind::none, "", ""},
        {"desktop of no session is not named", {{"XDG_CURRENT_DESKTOP", "GNOME"}}, sessionKind::none, "", ""},
        {"plain X11", {{"DISPLAY", ":0"}}, sessionKind::x11, "", "X11"},
        {"X11 by session type", {{"XDG_SESSION_TYPE", "x11"}, {"XDG_CURRENT_DESKTOP", "XFCE"}},
         sessionKind::x11, "XFCE", "X11"},
        {"Wayland beats Xwayland's DISPLAY",
         {{"DISPLAY", ":1"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "sway"}},
         sessionKind::wayland, "sway", "Wayland (sway)"},
        {"Wayland by session type alone", {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "KDE"}},
         sessionKind::wayland, "KDE", "Wayland (KDE)"},
        {"distribution before the desktop",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
         sessionKind::wayland, "GNOME", "Wayland (GNOME)"},
        {"known names in their own spelling", {{"WAYLAND_DISPLAY", "w"}, {"XDG_CURRENT_DESKTOP", "hyprland"}},
         sessionKind::wayland, "Hyprland", "Wayland (Hyprland)"},
        {"unknown desktop as written", {{"WAYLAND_DISPLAY", "w"}, {"XDG_CURRENT_DESKTOP", "::Weston:"}},
         sessionKind::wayland, "Weston", "Wayland (Weston)"},
        {"sway by its socket", {{"WAYLAND_DISPLAY", "w"}, {"SWAYSOCK", "/run/user/1000/sway-ipc.sock"}},
         sessionKind::wayland, "sway", "Wayland (sway)"},
        {"Hyprland by its instance", {{"WAYLAND_DISPLAY", "w"}, {"HYPRLAND_INSTANCE_SIGNATURE", "abc"}},
         sessionKind::wayland, "Hyprland", "Wayland (Hyprland)"},
        {"session desktop last", {{"WAYLAND_DISPLAY", "w"}, {"XDG_SESSION_DESKTOP", "river"}},
         sessionKind::wayland, "river", "Wayland (river)"},
        {"current desktop wins over the socket",
         {{"WAYLAND_DISPLAY", "w"}, {"XDG_CURRENT_DESKTOP", "labwc:wlroots"}, {"SWAYSOCK", "s"}},
         sessionKind::wayland, "labwc", "Wayland (labwc)"},
        {"no desktop named", {{"WAYLAND_DISPLAY", "w"}}, sessionKind::wayland, "", "Wayland"},
    };
    for (const sessionCase& c : cases) {
        const desktopSession session = detect(c.env);
        EXPECT_EQ(session.kind, c.kind) << c.what;
        EXPECT_EQ(session.desktop, c.desktop) << c.what;
        // The desktop appears in the label for Wayland only: the XFCE row keeps its desktop name
        // but is labelled plain X11, and no session gives an empty label.
        EXPECT_EQ(sessionLabel(session), c.label) << c.what;
    }
}

}  // namespace
}  // namespace lirvano
