#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "system/console.hpp"

namespace lirvano {
namespace {

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere left to report it
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace

void prepareProcess() {
    // A write to a socket the peer has reset must only fail that write.
    ::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void endProcess(int status) { std::_Exit(status); }

void writeStdout(std::string_view utf8) { writeAll(STDOUT_FILENO, utf8); }

bool stdoutTakesColour() {
    const char* term = std::getenv("TERM");
    return isatty(STDOUT_FILENO) == 1 && term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}
void writeStderr(std::string_view utf8) { writeAll(STDERR_FILENO, utf8); }

// SIGINT and SIGTERM are blocked in the subscribing thread (and so in every thread started
// after it) and taken by a dedicated sigwait thread, which calls the handler in plain
// thread context rather than inside a signal handler.
struct InterruptState {
    std::thread waiter;
    sigset_t set;
    std::atomic<bool> cancelled{false};
};
namespace {
InterruptState* interruptState = nullptr;
}

InterruptSubscription::InterruptSubscription(std::function<void()> onInterrupt) {
    auto* state = new InterruptState;
    sigemptyset(&state->set);
    sigaddset(&state->set, SIGINT);
    sigaddset(&state->set, SIGTERM);
    sigaddset(&state->set, SIGHUP);  // the terminal window was closed
    pthread_sigmask(SIG_BLOCK, &state->set, nullptr);
    state->waiter = std::thread([state, onInterrupt = std::move(onInterrupt)] {
        int sig = 0;
        if (sigwait(&state->set, &sig) == 0 && !state->cancelled.load()) onInterrupt();
    });
    interruptState = state;
}

InterruptSubscription::~InterruptSubscription() {
    // The process ends right after this; the waiter is left to the exit.
    if (interruptState) {
        interruptState->cancelled = true;
        interruptState->waiter.detach();
    }
}

std::string localTimeOfDay() {
    time_t now = ::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char text[16];
    snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::string hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

}  // namespace lirvano
