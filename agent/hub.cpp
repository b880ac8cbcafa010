#include "hub.hpp"

#include <algorithm>
#include <map>

#include <boost/asio/post.hpp>

#include "json.hpp"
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

void Hub::offerToAll(const outMsg& message, bool onlyAudio) {
    for (client* c : clients) {
        if (!onlyAudio || c->audio) c->offer(message);
    }
}

// The network thread gets the hello and the packets in the order they were made: a phone
// registered there in between gets the hello before any packet.
void Hub::Feed(int r, std::span<const std::int16_t> samples) {
    const clock::time_point arrived = now();
    const bool newStream = r != rate;
    if (newStream) {
        rate = r;
        pending.clear();
        stream.restart(r, seq);
    }
    const std::size_t perPacket = static_cast<std::size_t>(r / 100) * 2;
    if (perPacket > 0) {
        pending.insert(pending.end(), samples.begin(), samples.end());
        stream.observe(arrived, seq, pending.size() / 2);
    }
    if (newStream) {
        auto text = std::make_shared<const std::string>(helloText(r));
        boost::asio::post(network, [this, text = std::move(text)] {
            hello = text;
            offerToAll(outMsg{true, hello}, false);
        });
    }
    if (perPacket == 0) return;  // no packet can form at this rate: nothing is kept

    std::size_t taken = 0;
    while (pending.size() - taken >= perPacket) {
        auto packet = std::make_shared<std::string>(4 + 2 * perPacket, '\0');
        char* out = packet->data();
        putLittleEndian32(out, seq);
        ++seq;  // wraps modulo 2^32
        for (std::size_t i = 0; i < perPacket; ++i) putLittleEndian16(out + 4 + 2 * i, pending[taken + i]);
        taken += perPacket;

        boost::asio::post(network, [this, packet = bytes(std::move(packet))] { offerToAll(outMsg{false, packet}, true); });
        if (++sinceSync >= syncEveryPackets) {
            sinceSync = 0;
            boost::asio::post(network, [this, latest = stream.latest()] { offerSync(latest); });
        }
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(taken));
}

}  // namespace lirvano
