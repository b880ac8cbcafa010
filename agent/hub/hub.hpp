// The audio hub: frames the 10 ms packets with their sequence numbers on the audio thread
// and carries each across to the network thread once, whatever the number of phones,
// through a ring of reused entries: no lock, no allocation, at most one wake-up per Feed.
// There the packets, the hello of each stream and the once-a-second "sync" go to the phone
// registry (phone_registry.hpp), which offers them to the phones. Nothing done here ever
// waits for a phone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "capture/stream_clock.hpp"
#include "hub/cross_wake.hpp"
#include "hub/handoff_ring.hpp"
#include "hub/packet_pool.hpp"
#include "hub/phone_queue.hpp"
#include "hub/phone_registry.hpp"
#include "hub/sync_delay.hpp"
#include "protocol/wire.hpp"
#include "system/owner_check.hpp"

namespace lirvano {


// Told of every packet on the network thread, after the WebSocket phones were offered it:
// the WebRTC side, which encodes it once for the phones that hear it over WebRTC. The
// packet's bytes are the ones the WebSocket phones get (sequence number, then the samples)
// and are valid during the call only; `rate` is the stream's when it was framed.
class audioTap {
public:
    virtual void audioPacket(std::string_view packet, int rate) = 0;

protected:
    ~audioTap() = default;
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

    // On the network thread: the sessions register their phones with the registry the
    // crossings end in (phoneRegistry::add and remove).
    std::size_t Add(client& c) { return phones.add(c); }
    std::size_t Remove(client& c) { return phones.remove(c); }
    // The registered phones' client addresses, sorted (an address twice for two phones).
    std::vector<std::string> PhoneAddresses() { return phones.addresses(); }

    // Before the audio thread and the network thread start: the packets go to `tap` too,
    // and the hellos tell the phones that WebRTC offers are answered.
    void TapPackets(audioTap* t) {
        tap = t;
        rtcOn = t != nullptr;
    }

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
    // One hand-over from the audio thread to the network thread. Its text keeps a
    // packet's capacity from one use to the next: the network thread swaps a packet's
    // storage with a pooled buffer's.
    struct crossing {
        enum class kind { packet, hello, sync } what = kind::packet;
        std::string text;            // a packet's bytes or the hello
        int rate = 0;                // a packet's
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
    void offerSync(streamClock::anchor latest);

    const std::string name;
    const bool inputOn;
    bool rtcOn = false;       // set before the threads start, read by the audio thread
    audioTap* tap = nullptr;  // set before the threads start, used by the network thread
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

    // The network thread's: the phones, the common delay of those in step, and the packet
    // buffers (more than a full queue holds, and one being written).
    phoneRegistry phones;
    syncDelay common;
    packetPool buffers{clientQueueSize + 16};
    threadOwner network;
};

}  // namespace lirvano
