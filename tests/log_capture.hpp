// Log lines without their time-of-day prefix, collected while the capture lives. The
// capture's own thread logs while the test reads, so the lines are under a lock.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "system/log.hpp"

namespace lirvano {

class logCapture {
public:
    logCapture() {
        setLogSink([this](std::string_view line) {
            std::string message(line.substr(9));  // "HH:MM:SS "
            if (!message.empty() && message.back() == '\n') message.pop_back();
            std::function<void(const std::string&)> hook;
            {
                std::lock_guard lock(mu);
                captured.push_back(message);
                hook = onLine;
            }
            if (hook) hook(message);
        });
    }
    ~logCapture() { setLogSink(nullptr); }
    logCapture(const logCapture&) = delete;
    logCapture& operator=(const logCapture&) = delete;

    // Called with every line from here on, outside the lock.
    void whenLogged(std::function<void(const std::string&)> hook) {
        std::lock_guard lock(mu);
        onLine = std::move(hook);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mu);
        return captured;
    }

private:
    mutable std::mutex mu;  // guards captured and onLine
    std::vector<std::string> captured;
    std::function<void(const std::string&)> onLine;
};

}  // namespace lirvano
