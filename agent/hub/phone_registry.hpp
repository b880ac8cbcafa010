// The phones connected now, as the network thread offers them the stream: the hello of the
// current stream to each (at once to those registered later), every packet to those that
// want audio, the "sync" message to those that play in step. The network thread's alone.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "hub/phone_queue.hpp"
#include "system/owner_check.hpp"

namespace lirvano {

class phoneRegistry {
public:
    // Registers c (it is referred to, not owned) and offers it the hello, if the stream has
    // one yet. Registering twice counts once. Gives the number of registered phones.
    std::size_t add(client& c);
    // Unregisters c if registered; gives the number of registered phones.
    std::size_t remove(client& c);

    // A new stream's hello: offered to every phone, and kept for those that come later.
    void greet(std::shared_ptr<const std::string> hello);
    // To every phone whose audio flag is set and that hears it over the WebSocket.
    void offerAudio(const outMsg& packet);
    // The largest play-out delay a phone asks for; 0 while none plays in step.
    int largestSyncNeed();
    // To every phone that plays in step.
    void offerInStep(const outMsg& message);
    // The registered phones' client addresses, sorted (an address twice for two phones).
    std::vector<std::string> addresses();

private:
    // Few phones, walked for every packet: a vector walks fastest.
    std::vector<client*> phones;
    std::shared_ptr<const std::string> hello;  // none until the stream's rate is known
    threadOwner owner;                         // the network thread
};

}  // namespace lirvano
