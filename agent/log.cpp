#include "log.hpp"

#include <cstdlib>
#include <mutex>

#include "console.hpp"

namespace lirvano {
namespace {

std::mutex sinkMu;  // guards sink
LogSink sink;

}  // namespace

void logLine(std::string_view message) {
    std::string line = localTimeOfDay();
    line += ' ';
    line += message;
    if (line.back() != '\n') line += '\n';
    {
        std::lock_guard lock(sinkMu);
        if (sink) {
            sink(line);
            return;
        }
    }
    writeStderr(line);
}

void fatal(std::string_view message) {
    logLine(message);
    std::_Exit(1);
}

void setLogSink(LogSink newSink) {
    std::lock_guard lock(sinkMu);
    sink = std::move(newSink);
}

}  // namespace lirvano
