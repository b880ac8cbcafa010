#include "system/log.hpp"

#include <cstdlib>
#include <mutex>

#include "system/console.hpp"
#include "system/log_writer.hpp"

namespace lirvano {
namespace {

std::mutex destinationMu;  // guards sink and writerThread, the log's destinations
LogSink sink;
std::shared_ptr<logWriter> writerThread;  // the living LogThread's writer, if any

}  // namespace

void logLine(std::string_view message) {
    std::string line = localTimeOfDay();
    line += ' ';
    line += message;
    if (line.back() != '\n') line += '\n';
    {
        std::lock_guard lock(destinationMu);
        if (sink) {
            sink(line);
            return;
        }
        if (writerThread) {
            writerThread->post(std::move(line));  // never waits
            return;
        }
    }
    writeStderr(line);
}

void fatal(std::string_view message) {
    logLine(message);
    flushLog(std::chrono::seconds(2));
    endProcess(1);
}

LogThread::LogThread() : writer(std::make_shared<logWriter>([](std::string_view text) { writeStderr(text); })) {
    std::lock_guard lock(destinationMu);
    writerThread = writer;
}

LogThread::~LogThread() {
    {
        std::lock_guard lock(destinationMu);
        writerThread = nullptr;
    }
    writer.reset();  // writes out the rest (or the last flushLog still waiting does)
}

namespace {

std::shared_ptr<logWriter> activeWriter() {
    std::lock_guard lock(destinationMu);
    return writerThread;
}

}  // namespace

void flushLog() {
    if (const auto active = activeWriter()) active->flush();
}

bool flushLog(std::chrono::milliseconds limit) {
    const auto active = activeWriter();
    return !active || active->flush(limit);
}

void setLogSink(LogSink newSink) {
    std::lock_guard lock(destinationMu);
    sink = std::move(newSink);
}

}  // namespace lirvano
