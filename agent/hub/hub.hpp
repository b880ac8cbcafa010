// The audio hub: the 10 ms packet framing with sequence numbers on the audio thread, and
// on the network thread the registry of connected phones, the "hello" description of the
// stream and the fan-out to every phone that wants audio. Each packet crosses from the
// one thread to the other once, whatever the number of phones, through a ring of reused
// entries: no lock, no allocation, at most one wake-up per packet. Nothing done here ever
// waits for a phone.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "hub/cross_wake.hpp"
#include "hub/handoff_ring.hpp"
#include "capture/stream_clock.hpp"

namespace lirvano {

// One queued outgoing message. Its payload is never changed once queued; one packet's bytes
// are shared by every phone it is queued to.
struct outMsg {
    bool text = false;  // true: WebSocket text message; false: binary
    std::shared_ptr<const std::string> data;
};

inline constexpr std::size_t clientQueueSize = 64;

// The longest common play-out delay the hub asks of the phones.
inline constexpr int maxSyncDelayMs = 1500;

// Told when a message has been queued for its phone: the session's writer, which then
// starts writing unless it is already busy.
class queueWatch {
public:
    virtual void messageQueued() = 0;

protected:
    ~queueWatch() = default;
};

// One connected phone. The network thread's alone.
struct client {
    client(std::string addr, std::size_t queueSize = clientQueueSize)
        : addr(std::move(addr)), queueSize(queueSize) {}

    // Queues the message if there is room, else drops it. Never waits.
    bool offer(outMsg message) {
        if (out.size() >= queueSize) return false;
        out.push_back(std::move(message));
        if (writer) writer->messageQueued();
        return true;
    }

    std::deque<outMsg> out;       // the phone's outgoing messages, oldest first
    std::string addr;             // the phone's client address, for log lines
    bool audio = false;           // set by the session's reader, read by the fan-out
    // The play-out delay in ms this phone needs to play in step with the others ("sync"),
    // 0 while it does not; set by the session's reader, read by the fan-out.
    int syncNeedMs = 0;
    queueWatch* writer = nullptr;  // the session's writer, while there is one
    const std::size_t queueSize;
};

class Hub {
public:
    using clock = std::chrono::steady_clock;

    // `network` runs the phones' sessions: the one network thread. The first packet is
    // numbered firstSequence (a test starts next to the wrap-around). now tells when a
    // block arrives (tests give their own clock).
    Hub(boost::asio::any_io_executor network, std::string name, bool inputOn, std::uint32_t firstSequence = 0,
        std::function<clock::time_point()> now = clock::now)
        : name(std::move(name)),
          inputOn(inputOn),
          now(std::move(now)),
          wake(std::move(network), [this] { takeCrossings(); }),
          seq(firstSequence) {}

    // On the network thread:

    // Registers c (the hub refers to it, it does not own it) and, once the stream rate is
    // known, offers it the hello message. Gives the number of registered clients.
    std::size_t Add(client& c);
    // Unregisters c if registered; gives the number of registered clients.
    std::size_t Remove(client& c);
    // The registered phones' client addresses, sorted (an address twice for two phones).
    std::vector<std::string> PhoneAddresses() const;

    // On the audio thread (one thread at a time):

    // The source's feed callback: frames the samples into 10 ms packets and hands each to
    // the network thread, which offers it to every client whose audio flag is set. A rate
    // change first sends the new hello to every client. Samples at a rate below 100 (no
    // packet can form) are discarded. Once a second the phones that play in step get the
    // "sync" message. While the network thread has not taken the last `crossingLimit`
    // hand-overs, new packets are dropped (the phones see a gap); a hello waits for room.
    void Feed(int rate, std::span<const std::int16_t> samples);

    // Packets formed between two "sync" messages.
    static constexpr std::uint32_t syncEveryPackets = 100;
    // Hand-overs the network thread may fall behind by: over a second of packets.
    static constexpr std::size_t crossingLimit = 128;

private:
    using bytes = std::shared_ptr<const std::string>;

    // One hand-over from the audio thread to the network thread. Its text keeps a
    // packet's capacity from one use to the next: the network thread swaps a packet's
    // storage with a pooled buffer's.
    struct crossing {
        enum class kind { packet, hello, sync } what = kind::packet;
        std::string text;            // a packet's bytes or the hello
        streamClock::anchor latest;  // the sync's
    };

    // On the audio thread:
    std::string helloText(int forRate) const;
    crossing* claim(crossing::kind what);
    void publishClaimed();
    bool handOver(crossing::kind what, const std::string* text = nullptr);
    void packFrom(std::span<const std::int16_t> samples, std::size_t perPacket);
    void packOne(const std::int16_t* samples, std::size_t perPacket);

    // On the network thread:
    void takeCrossings();
    bytes packetBytes(std::string& from);
    void offerToAll(const outMsg& message, bool onlyAudio);
    void offerSync(streamClock::anchor latest);

    const std::string name;
    const bool inputOn;
    const std::function<clock::time_point()> now;

    // Filled by the audio thread, taken by the network thread (handoff_ring.hpp).
    handoffRing<crossing, crossingLimit> crossings;
    crossWake wake;

    // The audio thread's: the framing and when its packets were captured.
    int rate = 0;
    std::uint32_t seq;
    std::vector<std::int16_t> pending;
    streamClock stream;
    std::uint32_t sinceSync = 0;
    std::string unsentHello;  // a hello for which the ring had no room; goes before any packet
    bool handedOver = false;  // during a Feed: something waits for the wake at its end

    // The network thread's: the phones, the latest hello (none until the rate is known),
    // the common delay last sent (0 while no phone plays in step) and the packet buffers,
    // each reused once no queue holds it any more.
    std::unordered_set<client*> clients;
    bytes hello;
    int syncDelayMs = 0;
    int syncSinceFall = 0;  // "sync" messages since the delay last came down
    std::vector<std::shared_ptr<std::string>> packetPool;
    std::size_t poolNext = 0;
};

}  // namespace lirvano
