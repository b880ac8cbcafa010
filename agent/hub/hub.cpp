#include "hub/hub.hpp"

#include "protocol/outbound.hpp"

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

}  // namespace

std::string Hub::helloText(int forRate) const {
    protocol::helloFacts facts{name, inputOn, forRate, std::nullopt, rtcOn};
    if (stream.known()) facts.first = stream.first();
    return protocol::hello(facts);
}

// The message also carries the newest capture time, which lets the phones keep pace with
// the sound device's clock.
void Hub::offerSync(streamClock::anchor latest) {
    const int delayMs = common.next(phones.largestSyncNeed());
    if (delayMs == 0) return;
    phones.offerInStep(outMsg{true, std::make_shared<const std::string>(protocol::sync(delayMs, latest))});
}

// The network thread takes the hellos, packets and syncs in the order they were made: a
// phone registered there in between gets the hello before any packet. Each entry is
// released once what it carries is taken out, before any phone is offered it: should memory
// run out while a packet is taken, the next wake takes it again, and once offers began it is
// never offered twice.
void Hub::takeCrossings() {
    network.check();
    while (crossing* c = crossings.oldest()) {
        switch (c->what) {
            case crossing::kind::packet: {
                const outMsg packet{false, buffers.take(c->text)};
                const int packetRate = c->rate;
                crossings.release();
                phones.offerAudio(packet);
                if (tap) tap->audioPacket(*packet.data, packetRate);
                break;
            }
            case crossing::kind::hello: {
                auto hello = std::make_shared<const std::string>(c->text);
                crossings.release();
                phones.greet(std::move(hello));
                break;
            }
            case crossing::kind::sync: {
                const streamClock::anchor latest = c->latest;
                crossings.release();
                offerSync(latest);
                break;
            }
        }
    }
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
        c->rate = rate;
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
    // An empty block only tells the rate (a source that waits for a phone): no frame was
    // captured. The capture times the phones play in step by come with the hello, so it goes
    // again once they are known and after a hole, when they are taken afresh.
    const bool afresh = perPacket > 0 && !samples.empty() &&
                        stream.observe(arrived, seq, (pending.size() + samples.size()) / 2);
    if (newStream || afresh) unsentHello = helloText(r);
    if (!unsentHello.empty() && handOver(crossing::kind::hello, &unsentHello)) unsentHello.clear();
    if (perPacket > 0) packFrom(samples, perPacket);  // else no packet can form: nothing is kept
    if (handedOver) wake.raise();
    handedOver = false;
}

}  // namespace lirvano
