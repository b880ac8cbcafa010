#include "hub.hpp"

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

std::string Hub::helloLocked() const {
    return jsonObject({
        {"channels", jsonInt(2)},
        {"input", jsonBool(inputOn)},
        {"name", jsonString(name)},
        {"proto", jsonInt(2)},
        {"rate", jsonInt(rate)},
        {"type", jsonString("hello")},
        {"version", jsonString(agentVersion)},
    });
}

std::size_t Hub::Add(client& c) {
    std::lock_guard lock(mu);
    clients.insert(&c);
    if (rate != 0) c.offer(outMsg{true, std::make_shared<const std::string>(helloLocked())});
    return clients.size();
}

std::size_t Hub::Remove(client& c) {
    std::lock_guard lock(mu);
    clients.erase(&c);
    return clients.size();
}

void Hub::setNextSequence(std::uint32_t next) {
    std::lock_guard lock(mu);
    seq = next;
}

void Hub::Feed(int r, std::span<const std::int16_t> samples) {
    std::lock_guard lock(mu);
    if (r != rate) {
        rate = r;
        pending.clear();
        const outMsg hello{true, std::make_shared<const std::string>(helloLocked())};
        for (client* c : clients) c->offer(hello);
    }
    const std::size_t perPacket = static_cast<std::size_t>(r / 100) * 2;
    if (r / 100 <= 0) return;  // no packet can form at this rate: nothing is kept
    pending.insert(pending.end(), samples.begin(), samples.end());

    std::size_t taken = 0;
    while (pending.size() - taken >= perPacket) {
        auto packet = std::make_shared<std::string>(4 + 2 * perPacket, '\0');
        char* bytes = packet->data();
        putLittleEndian32(bytes, seq);
        ++seq;  // wraps modulo 2^32
        for (std::size_t i = 0; i < perPacket; ++i) putLittleEndian16(bytes + 4 + 2 * i, pending[taken + i]);
        taken += perPacket;

        const outMsg message{false, std::move(packet)};
        for (client* c : clients) {
            if (c->audio.load(std::memory_order_relaxed)) c->offer(message);
        }
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(taken));
}

}  // namespace lirvano
