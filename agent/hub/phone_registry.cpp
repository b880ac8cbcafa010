#include "hub/phone_registry.hpp"

#include <algorithm>

namespace lirvano {

std::size_t phoneRegistry::add(client& c) {
    owner.check();
    if (std::find(phones.begin(), phones.end(), &c) != phones.end()) return phones.size();
    phones.push_back(&c);
    if (hello) c.offer(outMsg{true, hello});
    return phones.size();
}

std::size_t phoneRegistry::remove(client& c) {
    owner.check();
    std::erase(phones, &c);
    return phones.size();
}

void phoneRegistry::greet(std::shared_ptr<const std::string> text) {
    owner.check();
    hello = std::move(text);
    const outMsg message{true, hello};
    for (client* c : phones) c->offer(message);
}

void phoneRegistry::offerAudio(const outMsg& packet) {
    owner.check();
    for (client* c : phones) {
        if (c->audio && !c->audioOverRtc) c->offer(packet);
    }
}

std::vector<std::string> phoneRegistry::addresses() {
    owner.check();
    std::vector<std::string> addrs;
    addrs.reserve(phones.size());
    for (const client* c : phones) addrs.push_back(c->addr);
    std::sort(addrs.begin(), addrs.end());
    return addrs;
}

int phoneRegistry::largestSyncNeed() {
    owner.check();
    int need = 0;
    for (const client* c : phones) need = std::max(need, c->syncNeedMs);
    return need;
}

void phoneRegistry::offerInStep(const outMsg& message) {
    owner.check();
    for (client* c : phones) {
        if (c->syncNeedMs > 0) c->offer(message);
    }
}

}  // namespace lirvano
