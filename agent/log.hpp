// The agent's log: one line per event on standard error, "HH:MM:SS message".
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace lirvano {

// Writes "HH:MM:SS " + message + line feed (one added only when missing) as one whole
// write, so lines from different threads never interleave.
void logLine(std::string_view message);

// Logs the message and ends the process with exit status 1.
[[noreturn]] void fatal(std::string_view message);

// Tests capture the log: while a sink is set, every line (with its prefix and line feed)
// goes to it instead of standard error. Pass nullptr to restore standard error.
using LogSink = std::function<void(std::string_view line)>;
void setLogSink(LogSink sink);

}  // namespace lirvano
