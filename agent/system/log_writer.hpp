// The thread that owns standard error: log lines are queued to it and written there, so
// that no thread that logs ever waits for the console (a Windows console with a text
// selection blocks every write to it until the selection ends).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace lirvano {

// A bounded queue of whole lines and the one thread that writes them, in the order they
// were posted. When the queue is full a line is dropped and counted; once the writer has
// caught up it writes one line of its own that tells how many were dropped.
class logWriter {
public:
    using writeFn = std::function<void(std::string_view text)>;

    static constexpr std::size_t defaultLineLimit = 4096;
    static constexpr std::size_t defaultByteLimit = 1 << 20;

    // `write` is called on the writer's thread only, with one or more whole lines.
    explicit logWriter(writeFn write, std::size_t lineLimit = defaultLineLimit,
                       std::size_t byteLimit = defaultByteLimit);
    // Writes out everything still queued, then ends the thread.
    ~logWriter();
    logWriter(const logWriter&) = delete;
    logWriter& operator=(const logWriter&) = delete;

    // Queues one whole line (prefix and line feed included). Never waits for the writing;
    // gives false when the line was dropped because the queue was full.
    bool post(std::string line);
    // Waits until every line posted before the call has been written (or dropped).
    void flush();
    // The same for at most `limit`; gives whether they were.
    bool flush(std::chrono::milliseconds limit);

private:
    void run();
    bool writeBatch(std::uint64_t droppedNow);

    const writeFn write;
    const std::size_t lineLimit;
    const std::size_t byteLimit;

    std::mutex mu;  // guards everything below; the writer thread holds it only to take lines
    std::condition_variable posted;   // a line was queued, or the writer must stop
    std::condition_variable written;  // the writer finished a batch
    std::deque<std::string> queue;
    std::deque<std::string> batch;  // the writer thread's: the lines being written, queue's old storage
    std::size_t queuedBytes = 0;
    std::uint64_t dropped = 0;       // lines dropped since the writer last reported drops
    std::uint64_t postedCount = 0;   // lines accepted or dropped so far
    std::uint64_t writtenCount = 0;  // of those, how many the writer has dealt with
    bool stopping = false;

    std::thread thread;  // last: starts after everything above exists
};

// The text of the line that reports dropped lines (without prefix and line feed).
std::string droppedLinesMessage(std::uint64_t count);

}  // namespace lirvano
