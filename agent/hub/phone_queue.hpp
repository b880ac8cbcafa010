// One connected phone as the hub and its session's writer see it: its bounded queue of
// outgoing messages and the flags its session's reader sets. The network thread's alone.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "system/owner_check.hpp"

namespace lirvano {

// One queued outgoing message. Its payload is never changed once queued; one packet's bytes
// are shared by every phone it is queued to.
struct outMsg {
    bool text = false;  // true: WebSocket text message; false: binary
    std::shared_ptr<const std::string> data;
};

inline constexpr std::size_t clientQueueSize = 64;

// A fixed ring of messages, oldest first: a full queue refuses instead of growing, and a
// message taken out leaves its slot empty, so that the payload's only holders are the
// queues and the writer (the hub reuses a packet's buffer once they let it go).
class phoneQueue {
public:
    explicit phoneQueue(std::size_t capacity) : slots(capacity) {}

    bool push(outMsg message) {
        if (count == slots.size()) return false;
        std::size_t at = first + count;
        if (at >= slots.size()) at -= slots.size();
        slots[at] = std::move(message);
        ++count;
        return true;
    }

    std::optional<outMsg> takeNext() {
        if (count == 0) return std::nullopt;
        std::optional<outMsg> next(std::move(slots[first]));  // leaves the slot's payload empty
        if (++first == slots.size()) first = 0;
        --count;
        return next;
    }

    void clear() {
        while (takeNext()) {
        }
    }

    std::size_t size() const { return count; }
    std::size_t capacity() const { return slots.size(); }

private:
    std::vector<outMsg> slots;
    std::size_t first = 0;  // the oldest message's slot
    std::size_t count = 0;
};

// Told when a message has been queued for its phone: the session's writer, which then
// starts writing unless it is already busy.
class queueWatch {
public:
    virtual void messageQueued() = 0;

protected:
    ~queueWatch() = default;
};

class client {
public:
    explicit client(std::string addr, std::size_t queueSize = clientQueueSize)
        : addr(std::move(addr)), out(queueSize) {}
    client(const client&) = delete;
    client& operator=(const client&) = delete;

    // Queues the message if there is room, else drops it, and tells the writer. Never waits.
    bool offer(outMsg message) {
        owner.check();
        if (!out.push(std::move(message))) return false;
        if (writer) writer->messageQueued();
        return true;
    }

    // The writer's: the oldest queued message, taken out of the queue.
    std::optional<outMsg> takeNext() {
        owner.check();
        return out.takeNext();
    }

    // The session ends: the writer is gone and what it did not write is dropped.
    void dropQueued() {
        owner.check();
        writer = nullptr;
        out.clear();
    }

    std::size_t queued() const { return out.size(); }

    const std::string addr;  // the phone's client address, for log lines
    bool audio = false;      // set by the session's reader, read by the fan-out
    // The phone hears the audio over its WebRTC track, not the WebSocket: set with audio by
    // the session's reader; the packets then go to the WebRTC side (hub.hpp, audioTap).
    bool audioOverRtc = false;
    // The play-out delay in ms this phone needs to play in step with the others ("sync"),
    // 0 while it does not; set by the session's reader, read by the fan-out.
    int syncNeedMs = 0;
    queueWatch* writer = nullptr;  // the session's writer, while there is one

private:
    phoneQueue out;
    threadOwner owner;  // the network thread
};

}  // namespace lirvano
