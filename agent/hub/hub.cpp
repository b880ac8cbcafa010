#include "hub/hub.hpp"

#include <algorithm>
#include <map>


#include "text/json.hpp"
#include "version.hpp"

namespace lirvano {
namespace {

void putLittleEndian16(char* out, std::int16_t sample) {
    const auto v = static_cast<std::uint16_t>(sample);
    out[0] = static_cast<char>(v & 0xFF);
    out[1] = static_cast<char>(v >> 8);
}

void putLittleEndian32(char* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// When the phones need less than the common delay by more than the slack, it comes down by
// 1 ms every few "sync" messages (250 ppm), slowly enough for them to follow by nudging their
// speed without a jump, and leaving most of the nudge for their own clocks. Within the
// slack it stays: every change moves all phones a little.
constexpr int syncFallEveryMessages = 4;
constexpr int syncDelaySlackMs = 20;
// A rise makes every phone jump; it goes this much beyond the need, so that the next few
// milliseconds more that a phone needs do not make another one.
constexpr int syncDelayHeadroomMs = 10;

}  // namespace

// Once the stream's first block has come, seq and start tell when its first packet was
// captured, in ms on the agent's steady clock.
std::string Hub::helloText(int forRate) const {
    std::map<std::string, std::string> members{
        {"channels", jsonInt(2)},
        {"input", jsonBool(inputOn)},
        {"name", jsonString(name)},
        {"proto", jsonInt(2)},
        {"rate", jsonInt(forRate)},
        {"type", jsonString("hello")},
        {"version", jsonString(agentVersion)},
    };
    if (stream.known()) {
        const streamClock::anchor first = stream.first();
        members.emplace("seq", jsonInt(first.seq));
        members.emplace("start", jsonMillis(first.startMs));
    }
    return jsonObject(members);
}

// The common delay is the largest any phone in step needs: the one with the slowest link or
// output sets the pace. The message also carries the newest capture time, which lets the
// phones keep pace with the sound device's clock.
void Hub::offerSync(streamClock::anchor latest) {
    int need = 0;
    for (const client* c : clients) need = std::max(need, c->syncNeedMs);
    need = std::min(need, maxSyncDelayMs);
    if (need <= 0) {
        syncDelayMs = 0;
        syncSinceFall = 0;
        return;
    }
    if (need > syncDelayMs) {
        syncDelayMs = std::min(need + syncDelayHeadroomMs, maxSyncDelayMs);
    } else if (need < syncDelayMs - syncDelaySlackMs) {
        if (++syncSinceFall >= syncFallEveryMessages) {
            syncSinceFall = 0;
            syncDelayMs -= 1;
        }
    }
    const outMsg sync{true, std::make_shared<const std::string>(jsonObject({
                                {"delay", jsonInt(syncDelayMs)},
                                {"seq", jsonInt(latest.seq)},
                                {"start", jsonMillis(latest.startMs)},
                                {"type", jsonString("sync")},
                            }))};
    for (client* c : clients) {
        if (c->syncNeedMs > 0) c->offer(sync);
    }
}

std::size_t Hub::Add(client& c) {
    clients.insert(&c);
    if (hello) c.offer(outMsg{true, hello});
    return clients.size();
}

std::size_t Hub::Remove(client& c) {
    clients.erase(&c);
    return clients.size();
}

std::vector<std::string> Hub::PhoneAddresses() const {
    std::vector<std::string> addrs;
    addrs.reserve(clients.size());
    for (const client* c : clients) addrs.push_back(c->addr);
    std::sort(addrs.begin(), addrs.end());
    return addrs;
}

void Hub::offerToAll(const outMsg& message, bool onlyAudio) {
    for (client* c : clients) {
        if (!onlyAudio || c->audio) c->offer(message);
    }
}

// The network thread takes the hellos, packets and syncs in the order they were made: a
// phone registered there in between gets the hello before any packet. Each entry is
// released once what it carries is taken out, before any phone is offered it: should memory
// run out while a packet is taken, the next wake takes it again, and once offers began it is
// never offered twice.
void Hub::takeCrossings() {
    while (crossing* c = crossings.oldest()) {
        switch (c->what) {
            case crossing::kind::packet: {
                const outMsg packet{false, packetBytes(c->text)};
                crossings.release();
                offerToAll(packet, true);
                break;
            }
            case crossing::kind::hello:
                hello = std::make_shared<const std::string>(c->text);
                crossings.release();
                offerToAll(outMsg{true, hello}, false);
                break;
            case crossing::kind::sync: {
                const streamClock::anchor latest = c->latest;
                crossings.release();
                offerSync(latest);
                break;
            }
        }
    }
}

// The packet's bytes move into a buffer no queue holds any more (the pool's own reference
// is the only one left), which leaves its old storage to the entry for a later packet: no
// copy. The oldest is the likeliest free, so the search goes round from where it last
// ended. The pool holds more buffers than a full queue and one being written.
Hub::bytes Hub::packetBytes(std::string& from) {
    constexpr std::size_t poolLimit = clientQueueSize + 16;
    for (std::size_t tried = 0; tried < packetPool.size(); ++tried) {
        std::shared_ptr<std::string>& buffer = packetPool[poolNext];
        poolNext = (poolNext + 1) % packetPool.size();
        if (buffer.use_count() == 1) {
            buffer->swap(from);
            return buffer;
        }
    }
    auto fresh = std::make_shared<std::string>(std::move(from));
    if (packetPool.size() < poolLimit) packetPool.push_back(fresh);
    return fresh;
}

// The entry to fill for a hand-over of this kind, or nullptr while the ring is full.
Hub::crossing* Hub::claim(crossing::kind what) {
    crossing* c = crossings.toFill();
    if (c != nullptr) c->what = what;
    return c;
}

// The claimed entry goes to the network thread with the wake at the end of the Feed.
void Hub::publishClaimed() {
    crossings.publish();
    handedOver = true;
}

bool Hub::handOver(crossing::kind what, const std::string* text) {
    crossing* c = claim(what);
    if (c == nullptr) return false;
    if (text) c->text.assign(*text);
    if (what == crossing::kind::sync) c->latest = stream.latest();
    publishClaimed();
    return true;
}

// Numbers and hands over one packet, framed in place in its entry; once a hello waits for
// room, none goes before it.
void Hub::packOne(const std::int16_t* samples, std::size_t perPacket) {
    const std::uint32_t number = seq++;  // wraps modulo 2^32
    if (crossing* c = unsentHello.empty() ? claim(crossing::kind::packet) : nullptr) {
        c->text.resize(4 + 2 * perPacket);
        char* out = c->text.data();
        putLittleEndian32(out, number);
        for (std::size_t i = 0; i < perPacket; ++i) putLittleEndian16(out + 4 + 2 * i, samples[i]);
        publishClaimed();
    }
    if (++sinceSync >= syncEveryPackets) {
        sinceSync = 0;
        if (unsentHello.empty()) handOver(crossing::kind::sync);
    }
}

// Whole packets come from what was pending and then straight from the block; the rest
// (less than a packet) waits for the next block.
void Hub::packFrom(std::span<const std::int16_t> samples, std::size_t perPacket) {
    std::size_t used = 0;
    if (!pending.empty()) {
        const std::size_t missing = perPacket - pending.size();
        if (samples.size() < missing) {
            pending.insert(pending.end(), samples.begin(), samples.end());
            return;
        }
        pending.insert(pending.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(missing));
        packOne(pending.data(), perPacket);
        pending.clear();
        used = missing;
    }
    for (; samples.size() - used >= perPacket; used += perPacket) packOne(samples.data() + used, perPacket);
    pending.assign(samples.begin() + static_cast<std::ptrdiff_t>(used), samples.end());
}

void Hub::Feed(int r, std::span<const std::int16_t> samples) {
    const clock::time_point arrived = now();
    const bool newStream = r != rate;
    if (newStream) {
        rate = r;
        pending.clear();
        stream.restart(r, seq);
    }
    const std::size_t perPacket = static_cast<std::size_t>(r / 100) * 2;
    if (perPacket > 0) stream.observe(arrived, seq, (pending.size() + samples.size()) / 2);
    if (newStream) unsentHello = helloText(r);
    if (!unsentHello.empty() && handOver(crossing::kind::hello, &unsentHello)) unsentHello.clear();
    if (perPacket > 0) packFrom(samples, perPacket);  // else no packet can form: nothing is kept
    if (handedOver) wake.raise();
    handedOver = false;
}

}  // namespace lirvano
