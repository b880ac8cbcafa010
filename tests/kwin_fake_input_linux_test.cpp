// The KWin fake-input client against a compositor of the test's own: a libwayland server
// on a private socket that offers org_kde_kwin_fake_input and records each request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wayland-server.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake-input-server.h"
#include "input/input_kwin.hpp"

namespace lirvano {
namespace {

using testing::ElementsAre;

struct recorded {
    std::mutex mu;
    std::vector<std::string> requests;
    void add(std::string request) {
        std::lock_guard lock(mu);
        requests.push_back(std::move(request));
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mu);
        return requests;
    }
};

recorded& of(wl_resource* resource) { return *static_cast<recorded*>(wl_resource_get_user_data(resource)); }

std::string fixed(wl_fixed_t value) { return std::to_string(wl_fixed_to_int(value)); }

// The struct shares its name with the wl_interface object: the tag names it.
const struct org_kde_kwin_fake_input_interface requests = {
    [](wl_client*, wl_resource* r, const char* application, const char* reason) {
        of(r).add(std::string("authenticate ") + application + " / " + reason);
    },
    [](wl_client*, wl_resource* r, wl_fixed_t dx, wl_fixed_t dy) {
        of(r).add("pointer_motion " + fixed(dx) + " " + fixed(dy));
    },
    [](wl_client*, wl_resource* r, std::uint32_t button, std::uint32_t state) {
        of(r).add("button " + std::to_string(button) + " " + std::to_string(state));
    },
    [](wl_client*, wl_resource* r, std::uint32_t axis, wl_fixed_t value) {
        of(r).add("axis " + std::to_string(axis) + " " + fixed(value));
    },
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    [](wl_client*, wl_resource* r, std::uint32_t key, std::uint32_t state) {
        of(r).add("keyboard_key " + std::to_string(key) + " " + std::to_string(state));
    },
};

// A compositor with the fake-input global at `version` (0: none), on its own thread.
class fakeCompositor {
public:
    explicit fakeCompositor(int version) {
        runtime = std::filesystem::temp_directory_path() / ("lirvano-kwin-" + std::to_string(getpid()));
        std::filesystem::create_directories(runtime);
        keptRuntime = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "";
        keptDisplay = getenv("WAYLAND_DISPLAY") ? getenv("WAYLAND_DISPLAY") : "";
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        display = wl_display_create();
        socket = wl_display_add_socket_auto(display);
        setenv("WAYLAND_DISPLAY", socket, 1);
        if (version > 0)
            wl_global_create(display, &org_kde_kwin_fake_input_interface, version, &log, &fakeCompositor::bind);
        thread = std::thread([this] {
            wl_event_loop* loop = wl_display_get_event_loop(display);
            for (int turns = 0; !stopping && turns < 100000; ++turns) {
                wl_event_loop_dispatch(loop, 10);
                wl_display_flush_clients(display);
            }
        });
    }
    ~fakeCompositor() {
        stopping = true;
        thread.join();
        wl_display_destroy_clients(display);
        wl_display_destroy(display);
        setenv("XDG_RUNTIME_DIR", keptRuntime.c_str(), 1);
        if (keptDisplay.empty()) unsetenv("WAYLAND_DISPLAY");
        else setenv("WAYLAND_DISPLAY", keptDisplay.c_str(), 1);
        std::filesystem::remove_all(runtime);
    }

    recorded log;

private:
    static void bind(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
        wl_resource* resource = wl_resource_create(client, &org_kde_kwin_fake_input_interface, version, id);
        wl_resource_set_implementation(resource, &requests, data, nullptr);
    }

    std::filesystem::path runtime;
    std::string keptRuntime, keptDisplay;
    wl_display* display = nullptr;
    const char* socket = nullptr;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

TEST(KwinFakeInput, AuthenticatesThenSendsEachEvent) {
    fakeCompositor compositor(4);
    auto device = openKwinFakeInput();
    ASSERT_TRUE(device) << device.error().message();
    (*device)->key(30, true);
    (*device)->key(30, false);
    (*device)->button(0x111, true);
    (*device)->motion(7, -3);
    (*device)->wheel(wheelAxis::vertical, -2);
    (*device)->wheel(wheelAxis::horizontal, 1);
    ASSERT_FALSE((*device)->sync());
    EXPECT_THAT(compositor.log.all(),
                ElementsAre("authenticate Lirvano / keyboard dan touchpad dari HP", "keyboard_key 30 1",
                            "keyboard_key 30 0", "button 273 1", "pointer_motion 7 -3", "axis 0 -30", "axis 1 15"));
    EXPECT_TRUE((*device)->connected());
}

TEST(KwinFakeInput, RefusedWhereNotOfferedOrTooOldForKeys) {
    struct offerCase {
        int version;
        std::string error;
    };
    const std::vector<offerCase> cases = {
        {0, "kompositor tidak menawarkan org_kde_kwin_fake_input kepada program ini"},
        {3, "org_kde_kwin_fake_input versi 3 tidak punya keyboard"},
    };
    for (const offerCase& c : cases) {
        fakeCompositor compositor(c.version);
        auto device = openKwinFakeInput();
        ASSERT_FALSE(device) << c.version;
        EXPECT_EQ(device.error().message(), c.error);
        EXPECT_TRUE(compositor.log.all().empty()) << "nothing sent: " << c.version;
    }
}

}  // namespace
}  // namespace lirvano
