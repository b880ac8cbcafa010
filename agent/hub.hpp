// The audio hub: the registry of connected phones, the 10 ms packet framing with sequence
// numbers, the "hello" description of the stream and the fan-out to every phone that wants
// audio. Nothing done here ever waits for a phone.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>

#include "stream_clock.hpp"

namespace lirvano {

// One queued outgoing message. Its payload is never changed once queued; one packet's bytes
// are shared by every phone it is queued to.
struct outMsg {
    bool text = false;  // true: WebSocket text message; false: binary
    std::shared_ptr<const std::string> data;
};

// A bounded queue the session's writer can wait on without polling; producers only ever
// try_send, which never blocks.
using outQueue =
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, outMsg)>;

inline constexpr std::size_t clientQueueSize = 64;

// One connected phone.
struct client {
    client(boost::asio::any_io_executor executor, std::string addr,
           std::size_t queueSize = clientQueueSize)
        : out(std::move(executor), queueSize), addr(std::move(addr)) {}

    // Queues the message if there is room, else drops it. Never waits.
    bool offer(outMsg message) { return out.try_send(boost::system::error_code(), std::move(message)); }

    outQueue out;
    std::string addr;                // the phone's client address, for log lines
    std::atomic<bool> audio{false};  // written by the session's reader, read by Feed
    // The play-out delay in ms this phone needs to play in step with the others, 0 while it
    // does not; written by the session's reader, read by Feed.
    std::atomic<int> syncNeedMs{0};
};

// The longest common play-out delay the hub asks of the phones.
inline constexpr int maxSyncDelayMs = 1500;

class Hub {
public:
    using clock = std::chrono::steady_clock;

    // now tells when a block arrives (tests give their own clock).
    Hub(std::string name, bool inputOn, std::function<clock::time_point()> now = clock::now)
        : name(std::move(name)), inputOn(inputOn), now(std::move(now)) {}

    // Registers c (the hub refers to it, it does not own it) and, once the stream rate is
    // known, offers it the hello message. Gives the number of registered clients.
    std::size_t Add(client& c);
    // Unregisters c if registered; gives the number of registered clients.
    std::size_t Remove(client& c);
    // The source's feed callback: frames the samples into 10 ms packets and offers each to
    // every client whose audio flag is set. Samples at a rate below 100 (no packet can form)
    // are discarded. Once a second, the phones that play in step get the "sync" message.
    void Feed(int rate, std::span<const std::int16_t> samples);

    // Sets the sequence number of the next packet (lets tests reach the wrap-around).
    void setNextSequence(std::uint32_t next);

    // Packets formed between two "sync" messages.
    static constexpr std::uint32_t syncEveryPackets = 100;

private:
    std::string helloLocked() const;  // the hello message's bytes; mu must be held
    void offerSyncLocked();           // mu must be held

    std::mutex mu;  // guards clients, rate, seq, pending, stream, syncDelayMs and sinceSync
    std::unordered_set<client*> clients;
    const std::string name;
    const bool inputOn;
    const std::function<clock::time_point()> now;
    int rate = 0;
    std::uint32_t seq = 0;
    std::vector<std::int16_t> pending;
    streamClock stream;
    int syncDelayMs = 0;  // the common delay last sent, 0 while no phone plays in step
    std::uint32_t sinceSync = 0;
};

}  // namespace lirvano
