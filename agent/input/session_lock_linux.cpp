#include "input/session_lock.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace lirvano {

const std::vector<std::vector<std::string>>& sessionLockCommands() {
    static const std::vector<std::vector<std::string>> commands{
        {"xdg-screensaver", "lock"},
        {"loginctl", "lock-session"},
    };
    return commands;
}

std::optional<int> runProgram(const std::vector<std::string>& argv) {
    if (argv.empty()) return std::nullopt;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return std::nullopt;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

Error lockSession(const runProgramFunc& run) {
    for (const auto& command : sessionLockCommands()) {
        if (run(command) == 0) return {};
    }
    return Error("tidak ada screensaver di sesi ini yang bisa mengunci PC");
}

}  // namespace lirvano
