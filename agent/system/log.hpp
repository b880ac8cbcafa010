// The agent's log: one line per event on standard error, "HH:MM:SS message".
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace lirvano {

class logWriter;

// Makes the line "HH:MM:SS " + message + line feed (one added only when missing) at the
// time of the call and hands it on whole, so lines from different threads never
// interleave. While a LogThread lives the line is queued to it and the call never waits
// for standard error; otherwise it is written at once.
void logLine(std::string_view message);

// Logs the message, writes out every queued line (waiting a few seconds at most) and ends
// the process with exit status 1.
[[noreturn]] void fatal(std::string_view message);

// The one thread that writes the log to standard error (log_writer.hpp), from its
// construction to its destruction, which writes out what is still queued. At most one
// lives at a time; the agent's main makes it first and keeps it to the end.
class LogThread {
public:
    LogThread();
    ~LogThread();
    LogThread(const LogThread&) = delete;
    LogThread& operator=(const LogThread&) = delete;

private:
    std::shared_ptr<logWriter> writer;
};

// Waits until every line logged before the call is on standard error (or was dropped
// by a full queue). Returns at once when no LogThread lives.
void flushLog();
// The same, waiting at most `limit`; gives whether everything was written.
bool flushLog(std::chrono::milliseconds limit);

// Tests capture the log: while a sink is set, every line (with its prefix and line feed)
// goes to it, on the logging thread and in the call, instead of standard error. Pass
// nullptr to restore standard error.
using LogSink = std::function<void(std::string_view line)>;
void setLogSink(LogSink sink);

}  // namespace lirvano
