// The X11 connection behind the Linux injector: Xlib for the keyboard map, XTest for the
// events. Every call here comes from the injector thread, one operation at a time.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "input/input_platform.hpp"
#include "input/input_x11.hpp"

namespace lirvano {
namespace {

const Error noDisplayError("kontrol keyboard/mouse butuh sesi X11 (DISPLAY tidak tersedia)");
const Error noXTestError("kontrol keyboard/mouse butuh ekstensi XTest di server X11");
const Error connectionLostError("koneksi ke server X11 terputus");

// Keycodes this agent (in this or an earlier run) gave keysyms of its own are listed on the
// root window, so that a later run takes them back instead of using up the free ones.
constexpr const char* remappedProperty = "_LIRVANO_REMAPPED_KEYCODES";

// Xlib reports refused requests through one process-wide handler, whose default prints and
// ends the process; ours keeps the first refusal per connection for `sync` to report.
std::mutex refusalsMu;
std::map<Display*, std::string> refusals;  // guarded by refusalsMu

int keepRefusal(Display* display, XErrorEvent* event) {
    char text[256] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    std::lock_guard lock(refusalsMu);
    refusals.try_emplace(display, text);
    return 0;
}

std::string takeRefusal(Display* display) {
    std::lock_guard lock(refusalsMu);
    const auto found = refusals.find(display);
    if (found == refusals.end()) return {};
    std::string text = std::move(found->second);
    refusals.erase(found);
    return text;
}

// A lost connection is reported by `connected`; the default handler would print and exit.
int ignoreIoError(Display*) { return 0; }

void installErrorHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        XSetErrorHandler(keepRefusal);
        XSetIOErrorHandler(ignoreIoError);
    });
}

// What the agent writes into a spare keycode: the same keysym everywhere, nothing else.
bool looksRemapped(const KeySym* syms, int perKeycode) {
    if (syms[0] == NoSymbol) return false;
    return std::all_of(syms, syms + perKeycode,
                       [&](KeySym sym) { return sym == NoSymbol || sym == syms[0]; });
}

bool isEmpty(const KeySym* syms, int perKeycode) {
    return std::all_of(syms, syms + perKeycode, [](KeySym sym) { return sym == NoSymbol; });
}

class xlibDisplay final : public x11Display {
public:
    explicit xlibDisplay(Display* display) : display(display) {
        XSetIOErrorExitHandler(display, &xlibDisplay::onConnectionLost, this);
        remappedAtom = XInternAtom(display, remappedProperty, False);
        readRecordedKeycodes();
    }
    ~xlibDisplay() override {
        XCloseDisplay(display);
        takeRefusal(display);
    }
    xlibDisplay(const xlibDisplay&) = delete;
    xlibDisplay& operator=(const xlibDisplay&) = delete;

    x11Keycode keycodeFor(x11Keysym sym) override {
        if (lost) return 0;
        const KeyCode code = XKeysymToKeycode(display, sym);
        if (code == 0 || !recorded.contains(code)) return code;
        return keycodeOutsideRecorded(sym);
    }

    std::vector<x11Keycode> spareKeycodes() override {
        if (lost) return {};
        int first = 0, last = 0, perKeycode = 0;
        XDisplayKeycodes(display, &first, &last);
        KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(first),
                                          last - first + 1, &perKeycode);
        std::vector<x11Keycode> spares;
        if (map == nullptr) return spares;
        for (int code = first; code <= last; ++code) {
            const KeySym* syms = map + (code - first) * perKeycode;
            const bool ours = recorded.contains(static_cast<x11Keycode>(code)) &&
                              looksRemapped(syms, perKeycode);
            if (isEmpty(syms, perKeycode) || ours) spares.push_back(static_cast<x11Keycode>(code));
        }
        XFree(map);
        return spares;
    }

    void remap(x11Keycode code, x11Keysym sym) override {
        if (lost) return;
        KeySym syms[2] = {sym, sym};
        XChangeKeyboardMapping(display, code, 2, syms, 1);
        if (recorded.insert(code).second) {
            const unsigned char entry = code;
            XChangeProperty(display, DefaultRootWindow(display), remappedAtom, XA_CARDINAL, 8,
                            PropModeAppend, &entry, 1);
        }
    }

    void key(x11Keycode code, bool press) override {
        if (!lost) XTestFakeKeyEvent(display, code, press ? True : False, CurrentTime);
    }
    void button(unsigned button, bool press) override {
        if (!lost) XTestFakeButtonEvent(display, button, press ? True : False, CurrentTime);
    }
    void motion(int dx, int dy) override {
        if (!lost) XTestFakeRelativeMotionEvent(display, dx, dy, CurrentTime);
    }

    Error sync() override {
        if (!lost) XSync(display, False);
        if (lost) return connectionLostError;
        const std::string refusal = takeRefusal(display);
        if (!refusal.empty()) return Error("server X11 menolak input: " + refusal);
        return {};
    }

    bool connected() const override { return !lost; }

private:
    // Xlib calls this after a lost connection instead of ending the process; from then on
    // the connection ignores every request.
    static void onConnectionLost(Display*, void* self) {
        static_cast<xlibDisplay*>(self)->lost = true;
    }

    // The keysym may sit on one of our own keycodes as well as on a real key; the real key
    // is the one to press, since ours can be given another keysym at any time.
    x11Keycode keycodeOutsideRecorded(x11Keysym sym) {
        int first = 0, last = 0, perKeycode = 0;
        XDisplayKeycodes(display, &first, &last);
        KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(first),
                                          last - first + 1, &perKeycode);
        if (map == nullptr) return 0;
        x11Keycode found = 0;
        for (int code = first; code <= last && found == 0; ++code) {
            if (recorded.contains(static_cast<x11Keycode>(code))) continue;
            const KeySym* syms = map + (code - first) * perKeycode;
            if (std::find(syms, syms + perKeycode, sym) != syms + perKeycode)
                found = static_cast<x11Keycode>(code);
        }
        XFree(map);
        return found;
    }

    void readRecordedKeycodes() {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const int status = XGetWindowProperty(display, DefaultRootWindow(display), remappedAtom, 0,
                                              256, False, XA_CARDINAL, &type, &format, &count,
                                              &after, &data);
        if (status == Success && type == XA_CARDINAL && format == 8) {
            for (unsigned long i = 0; i < count; ++i) recorded.insert(data[i]);
        }
        if (data != nullptr) XFree(data);
    }

    Display* display;
    Atom remappedAtom = None;
    std::atomic<bool> lost{false};
    std::set<x11Keycode> recorded;  // keycodes listed in the root window's property
};

}  // namespace

Result<std::unique_ptr<x11Display>> openX11Display() {
    installErrorHandlers();
    Display* raw = XOpenDisplay(nullptr);
    if (raw == nullptr) return noDisplayError;
    auto display = std::make_unique<xlibDisplay>(raw);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(raw, &eventBase, &errorBase, &major, &minor)) return noXTestError;
    return std::unique_ptr<x11Display>(std::move(display));
}

std::unique_ptr<Input> newPlatformInput() { return std::make_unique<x11Input>(); }

}  // namespace lirvano
