#include "system/log_writer.hpp"

#include <new>
#include <utility>

#include "system/console.hpp"

namespace lirvano {

std::string droppedLinesMessage(std::uint64_t count) {
    return "log: " + std::to_string(count) + " baris tidak ditulis (antrean log penuh)";
}

logWriter::logWriter(writeFn write, std::size_t lineLimit, std::size_t byteLimit)
    : write(std::move(write)), lineLimit(lineLimit), byteLimit(byteLimit), thread([this] { run(); }) {}

logWriter::~logWriter() {
    {
        std::lock_guard lock(mu);
        stopping = true;
    }
    posted.notify_one();
    thread.join();
}

bool logWriter::post(std::string line) {
    bool accepted = false;
    {
        std::lock_guard lock(mu);
        ++postedCount;
        if (queue.size() < lineLimit && queuedBytes + line.size() <= byteLimit) {
            queuedBytes += line.size();
            queue.push_back(std::move(line));
            accepted = true;
        } else {
            ++dropped;
            ++writtenCount;  // dealt with: nothing is left to write of it
        }
    }
    if (accepted) posted.notify_one();
    return accepted;
}

void logWriter::flush() {
    std::unique_lock lock(mu);
    const std::uint64_t target = postedCount;
    written.wait(lock, [&] { return writtenCount >= target; });
}

bool logWriter::flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu);
    const std::uint64_t target = postedCount;
    return written.wait_for(lock, limit, [&] { return writtenCount >= target; });
}

// Takes every queued line at once and writes them with one call: a burst of lines costs
// one write, and their order is the order of posting. A batch that memory ran out for
// counts as dropped, like an overflow, and is told of once a write succeeds again; until
// a line comes, nothing is tried again (no spinning while memory is short).
void logWriter::run() {
    std::unique_lock lock(mu);
    bool lastFailed = false;
    for (;;) {
        posted.wait(lock, [&] { return stopping || !queue.empty() || (dropped != 0 && !lastFailed); });
        if (queue.empty() && (dropped == 0 || lastFailed)) return;  // stopping, all written that can be
        batch.swap(queue);  // both keep their storage: no allocation here
        queuedBytes = 0;
        const std::uint64_t droppedNow = std::exchange(dropped, 0);
        lock.unlock();

        lastFailed = !writeBatch(droppedNow);

        lock.lock();
        if (lastFailed) dropped += batch.size() + droppedNow;
        writtenCount += batch.size();
        batch.clear();
        written.notify_all();
    }
}

// The batch and, behind it, the note on the lines dropped after it, in one write; false
// when memory ran out on the way.
bool logWriter::writeBatch(std::uint64_t droppedNow) {
    try {
        std::string text;
        for (const std::string& line : batch) text += line;
        if (droppedNow != 0) text += localTimeOfDay() + ' ' + droppedLinesMessage(droppedNow) + '\n';
        write(text);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace lirvano
