// The log's writer thread: order, the bounded queue with its count of dropped lines, and
// writing out at flush and at the end.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "system/log.hpp"
#include "system/log_writer.hpp"

namespace lirvano {
namespace {

// Stands in for standard error: keeps what was written and can hold the writer inside a
// write until released, as a console with a text selection does.
class heldOutput {
public:
    void write(std::string_view text) {
        std::unique_lock lock(mu);
        ++writes;
        entered.notify_all();
        released.wait(lock, [&] { return !holding; });
        out += text;
    }
    void hold() {
        std::lock_guard lock(mu);
        holding = true;
    }
    void release() {
        {
            std::lock_guard lock(mu);
            holding = false;
        }
        released.notify_all();
    }
    // Waits (bounded) until the writer is inside a write.
    bool waitForWrite(int count) {
        std::unique_lock lock(mu);
        return entered.wait_for(lock, std::chrono::seconds(10), [&] { return writes >= count; });
    }
    std::string text() {
        std::lock_guard lock(mu);
        return out;
    }
    std::vector<std::string> lines() {
        std::vector<std::string> result;
        const std::string all = text();
        for (std::size_t start = 0; start < all.size();) {
            const std::size_t end = all.find('\n', start);
            result.push_back(all.substr(start, end - start));
            start = end + 1;
        }
        return result;
    }

private:
    std::mutex mu;
    std::condition_variable entered, released;
    bool holding = false;
    int writes = 0;
    std::string out;
};

TEST(LogWriter, WritesLinesFromManyThreadsWholeAndEachThreadsInOrder) {
    heldOutput output;
    constexpr int threads = 4, perThread = 500;
    {
        logWriter writer([&](std::string_view t) { output.write(t); }, threads * perThread);
        std::vector<std::thread> loggers;
        for (int t = 0; t < threads; ++t) {
            loggers.emplace_back([&, t] {
                for (int i = 0; i < perThread; ++i) writer.post(std::to_string(t) + " " + std::to_string(i) + "\n");
            });
        }
        for (auto& l : loggers) l.join();
    }  // the destructor writes out the rest
    std::vector<int> next(threads, 0);
    const auto lines = output.lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * perThread));
    for (const auto& line : lines) {
        const int t = std::stoi(line.substr(0, line.find(' ')));
        EXPECT_EQ(std::stoi(line.substr(line.find(' ') + 1)), next[t]) << line;
        ++next[t];
    }
}

TEST(LogWriter, AFullQueueDropsLinesWithoutWaitingAndTellsHowManyAfterwards) {
    heldOutput output;
    logWriter writer([&](std::string_view t) { output.write(t); }, 3);
    output.hold();
    EXPECT_TRUE(writer.post("first\n"));
    ASSERT_TRUE(output.waitForWrite(1));  // the writer is stuck writing "first"
    const struct {
        const char* line;
        bool kept;
    } posts[] = {{"a\n", true}, {"b\n", true}, {"c\n", true}, {"d\n", false}, {"e\n", false}};
    for (const auto& p : posts) EXPECT_EQ(writer.post(p.line), p.kept) << p.line;
    output.release();
    writer.flush();
    EXPECT_TRUE(writer.post("after\n"));
    writer.flush();
    const auto lines = output.lines();
    ASSERT_EQ(lines.size(), 6u) << output.text();
    EXPECT_EQ(lines[0], "first");
    EXPECT_EQ(lines[1], "a");
    EXPECT_EQ(lines[3], "c");
    // The note: "HH:MM:SS log: 2 baris ..." right behind the lines that were kept.
    EXPECT_EQ(lines[4].substr(8), " " + droppedLinesMessage(2));
    EXPECT_EQ(lines[5], "after");
}

TEST(LogWriter, ABatchThatMemoryRanOutForIsCountedAsDroppedAndToldOfAtTheNextWrite) {
    heldOutput output;
    int failuresLeft = 1;
    logWriter writer([&](std::string_view t) {
        if (failuresLeft > 0) {
            --failuresLeft;
            throw std::bad_alloc();
        }
        output.write(t);
    });
    EXPECT_TRUE(writer.post("lost\n"));
    writer.flush();  // dealt with, not hanging
    EXPECT_EQ(output.text(), "");
    EXPECT_TRUE(writer.post("next\n"));
    writer.flush();
    const auto lines = output.lines();
    ASSERT_EQ(lines.size(), 2u) << output.text();
    EXPECT_EQ(lines[0], "next");
    EXPECT_EQ(lines[1].substr(8), " " + droppedLinesMessage(1));
}

TEST(LogWriter, TheByteLimitBoundsTheQueueToo) {
    heldOutput output;
    logWriter writer([&](std::string_view t) { output.write(t); }, 100, 10);
    output.hold();
    writer.post("x\n");
    ASSERT_TRUE(output.waitForWrite(1));
    EXPECT_TRUE(writer.post("12345678\n"));  // 9 bytes queued
    EXPECT_FALSE(writer.post("12\n"));       // 12 would be over the limit
    EXPECT_TRUE(writer.post("\n"));          // 10 is not
    output.release();
    writer.flush();
    const auto lines = output.lines();
    ASSERT_EQ(lines.size(), 4u) << output.text();
    EXPECT_EQ(lines[3].substr(8), " " + droppedLinesMessage(1));
}

TEST(LogWriter, FlushWaitsForEverythingPostedBefore) {
    heldOutput output;
    logWriter writer([&](std::string_view t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        output.write(t);
    });
    writer.post("one\n");
    writer.post("two\n");
    writer.flush();
    EXPECT_EQ(output.text(), "one\ntwo\n");
}

// A standard error that takes nothing (a stalled pipe) must not hold the stop up.
TEST(LogWriter, AFlushWithALimitGivesUpOnAStalledOutput) {
    heldOutput output;
    logWriter writer([&](std::string_view t) { output.write(t); });
    output.hold();
    writer.post("stuck\n");
    ASSERT_TRUE(output.waitForWrite(1));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(writer.flush(std::chrono::milliseconds(100)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    output.release();
    EXPECT_TRUE(writer.flush(std::chrono::seconds(10)));
    EXPECT_EQ(output.text(), "stuck\n");
}

#ifndef _WIN32
// (gtest's capture of standard error swaps file descriptor 2, which the Windows console
// writes do not go through.)
TEST(LogWriter, ALogThreadWritesTheLogToStandardErrorAndWritesOutTheRestAtItsEnd) {
    ::testing::internal::CaptureStderr();
    {
        LogThread thread;
        logLine("eins");
        flushLog();
        logLine("zwei\n");
        logLine("drei");
    }
    logLine("after the thread");  // written directly again
    const std::string err = ::testing::internal::GetCapturedStderr();
    std::vector<std::string> messages;
    for (std::size_t start = 0; start < err.size();) {
        const std::size_t end = err.find('\n', start);
        messages.push_back(err.substr(start + 8, end - start - 8));
        start = end + 1;
    }
    EXPECT_EQ(messages, (std::vector<std::string>{" eins", " zwei", " drei", " after the thread"})) << err;
}
#endif

}  // namespace
}  // namespace lirvano
