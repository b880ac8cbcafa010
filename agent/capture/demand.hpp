// Whether any phone wants audio. While none does, the capture (or the tone) sleeps: the
// device's stream stopped, no tick of 5 or 10 ms, so that an idle agent lets the CPU reach
// its deep sleep states. The network thread counts the phones that want audio; the audio
// thread waits for the first of them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "system/stop.hpp"

namespace lirvano {

class audioDemand {
public:
    // A demand that no phone ever takes back: for a source that runs on its own (tests, tools).
    static audioDemand& always();

    // On the network thread: one phone more, or one fewer, wants audio.
    void add();
    void remove();

    // On the audio thread.
    bool wanted() const;
    // Waits until some phone wants audio; true when the stop signal was raised first. The
    // stop is seen within a second, or at once after end().
    bool waitUntilWanted(StopSignal& stop);
    // Ends every wait, now and later (at the stop).
    void end();

    // How often a waiting source looks at the stop signal: the only wake-up of an idle audio
    // thread.
    static constexpr auto stopLookEvery = std::chrono::seconds(1);

private:
    mutable std::mutex mu;  // guards phones and ended
    std::condition_variable changed;
    int phones = 0;
    bool ended = false;
};

// One phone's part of the demand, owned by its session on the network thread: counted while
// set, no longer once cleared or destroyed.
class demandShare {
public:
    explicit demandShare(audioDemand* demand) : demand(demand) {}
    demandShare(const demandShare&) = delete;
    demandShare& operator=(const demandShare&) = delete;
    ~demandShare() { set(false); }

    void set(bool wants);

private:
    audioDemand* demand;  // none: counts nowhere
    bool counted = false;
};

}  // namespace lirvano
