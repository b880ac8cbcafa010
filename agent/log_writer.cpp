#include "log_writer.hpp"

#include <utility>

#include "console.hpp"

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

// Takes every queued line at once and writes them with one call: a burst of lines costs
// one write, and their order is the order of posting.
void logWriter::run() {
    std::unique_lock lock(mu);
    for (;;) {
        posted.wait(lock, [&] { return stopping || !queue.empty() || dropped != 0; });
        if (queue.empty() && dropped == 0) return;  // stopping, everything written
        std::deque<std::string> batch;
        batch.swap(queue);
        queuedBytes = 0;
        const std::uint64_t droppedNow = std::exchange(dropped, 0);
        lock.unlock();

        std::string text;
        for (const std::string& line : batch) text += line;
        // The lines dropped came after this batch: the note about them follows it.
        if (droppedNow != 0) text += localTimeOfDay() + ' ' + droppedLinesMessage(droppedNow) + '\n';
        write(text);

        lock.lock();
        writtenCount += batch.size();
        written.notify_all();
    }
}

}  // namespace lirvano
