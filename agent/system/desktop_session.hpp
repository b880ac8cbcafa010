// Which kind of graphical session the agent runs in, read from the environment a desktop
// gives its programs. It decides how input can reach the session's windows: XTest only
// reaches X11 clients, so under Wayland it would reach Xwayland windows alone.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lirvano {

enum class sessionKind { none, x11, wayland };

struct desktopSession {
    sessionKind kind = sessionKind::none;
    // The desktop or compositor as the user knows it ("sway", "GNOME", "KDE"); empty when
    // the environment does not say.
    std::string desktop;
};

// One environment variable; nullopt when it is not set.
using environmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// WAYLAND_DISPLAY (or XDG_SESSION_TYPE=wayland, where libwayland falls back to
// "wayland-0") makes a Wayland session even when DISPLAY is set too: that DISPLAY is
// Xwayland's. The desktop comes from XDG_CURRENT_DESKTOP, whose list may carry a
// distribution's name before the desktop's ("ubuntu:GNOME"), then from the compositors'
// own variables.
desktopSession detectSession(const environmentLookup& lookup);

// detectSession of this process's environment.
desktopSession currentSession();

// "Wayland (sway)", "Wayland", "X11", or "" for none.
std::string sessionLabel(const desktopSession& session);

}  // namespace lirvano
