#include "hub.hpp"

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

}  // namespace

std::string Hub::helloText(int forRate) const {
    return jsonObject({
        {"channels", jsonInt(2)},
        {"input", jsonBool(inputOn)},
        {"name", jsonString(name)},
        {"proto", jsonInt(2)},
        {"rate", jsonInt(forRate)},
        {"type", jsonString("hello")},
        {"version", jsonString(agentVersion)},
    });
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
    if (r != rate) {
        rate = r;
        pending.clear();
        auto text = std::make_shared<const std::string>(helloText(r));
        boost::asio::post(network, [this, text = std::move(text)] {
            hello = text;
            offerToAll(outMsg{true, hello}, false);
        });
    }
    const std::size_t perPacket = static_cast<std::size_t>(r / 100) * 2;
    if (r / 100 <= 0) return;  // no packet can form at this rate: nothing is kept
    pending.insert(pending.end(), samples.begin(), samples.end());

    std::size_t taken = 0;
    while (pending.size() - taken >= perPacket) {
        auto packet = std::make_shared<std::string>(4 + 2 * perPacket, '\0');
        char* out = packet->data();
        putLittleEndian32(out, seq);
        ++seq;  // wraps modulo 2^32
        for (std::size_t i = 0; i < perPacket; ++i) putLittleEndian16(out + 4 + 2 * i, pending[taken + i]);
        taken += perPacket;

        boost::asio::post(network, [this, packet = bytes(std::move(packet))] { offerToAll(outMsg{false, packet}, true); });
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(taken));
}

}  // namespace lirvano
