#include "system/desktop_session.hpp"

#include <array>
#include <cstdlib>
#include <vector>

namespace lirvano {
namespace {

// Names of XDG_CURRENT_DESKTOP that stand for a desktop rather than a distribution's
// flavour of it; matched without regard to case, given back as written here.
constexpr std::array<std::string_view, 10> knownDesktops = {
    "sway", "Hyprland", "river", "labwc", "Wayfire", "KDE", "GNOME", "niri", "COSMIC", "XFCE",
};

bool sameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::vector<std::string_view> splitColons(std::string_view list) {
    std::vector<std::string_view> parts;
    while (!list.empty()) {
        const std::size_t colon = list.find(':');
        const std::string_view part = list.substr(0, colon);
        if (!part.empty()) parts.push_back(part);
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
    return parts;
}

std::string desktopFromList(std::string_view list) {
    const std::vector<std::string_view> parts = splitColons(list);
    for (const std::string_view part : parts) {
        for (const std::string_view known : knownDesktops) {
            if (sameLetters(part, known)) return std::string(known);
        }
    }
    return parts.empty() ? std::string() : std::string(parts.front());
}

bool isSet(const environmentLookup& lookup, std::string_view name) {
    const std::optional<std::string> value = lookup(name);
    return value && !value->empty();
}

std::string desktopOf(const environmentLookup& lookup) {
    if (const auto list = lookup("XDG_CURRENT_DESKTOP")) {
        if (std::string name = desktopFromList(*list); !name.empty()) return name;
    }
    if (isSet(lookup, "SWAYSOCK")) return "sway";
    if (isSet(lookup, "HYPRLAND_INSTANCE_SIGNATURE")) return "Hyprland";
    if (const auto name = lookup("XDG_SESSION_DESKTOP")) return desktopFromList(*name);
    return {};
}

sessionKind kindOf(const environmentLookup& lookup) {
    const std::optional<std::string> type = lookup("XDG_SESSION_TYPE");
    if (isSet(lookup, "WAYLAND_DISPLAY") || (type && *type == "wayland")) return sessionKind::wayland;
    if (isSet(lookup, "DISPLAY") || (type && *type == "x11")) return sessionKind::x11;
    return sessionKind::none;
}

}  // namespace

desktopSession detectSession(const environmentLookup& lookup) {
    desktopSession session;
    session.kind = kindOf(lookup);
    if (session.kind != sessionKind::none) session.desktop = desktopOf(lookup);
    return session;
}

desktopSession currentSession() {
    return detectSession([](std::string_view name) -> std::optional<std::string> {
        // Read once at start-up, before any thread that could change the environment.
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    });
}

std::string sessionLabel(const desktopSession& session) {
    switch (session.kind) {
        case sessionKind::wayland:
            return session.desktop.empty() ? "Wayland" : "Wayland (" + session.desktop + ")";
        case sessionKind::x11: return "X11";
        case sessionKind::none: return {};
    }
    return {};
}

}  // namespace lirvano
