/*
 * Keeps a mutex-guarded count of phones, moved by demandShare, on which the audio thread sleeps
 * until it leaves zero or a stop comes.
 */
#include "capture/demand.hpp"

namespace lirvano {

audioDemand& audioDemand::always() {
    static audioDemand demand;
    // Static initialisation runs add() once, however many callers arrive.
    static const bool taken = (demand.add(), true);
    (void)taken;
    return demand;
}

void audioDemand::add() {
    {
        std::lock_guard lock(mu);
        ++phones;
    }
    changed.notify_all();
}

void audioDemand::remove() {
    std::lock_guard lock(mu);
    // An unmatched remove leaves 0; at -1 the next add would go unnoticed.
    if (phones > 0) --phones;
}

bool audioDemand::wanted() const {
    std::lock_guard lock(mu);
    return phones > 0;
}

bool audioDemand::waitUntilWanted(StopSignal& stop) {
    std::unique_lock lock(mu);
    for (;;) {
        // Tested before the count, so a stop wins even while phones want audio.
        if (stop.raised() || ended) return true;
        if (phones > 0) return false;
        // Timed, so the stop signal is looked at again without a notify.
        changed.wait_for(lock, stopLookEvery);
    }
}

void audioDemand::end() {
    {
        std::lock_guard lock(mu);
        ended = true;
    }
    changed.notify_all();
}

void demandShare::set(bool wants) {
    // set(true) twice adds one phone, and the destructor's set(false) takes back just that one.
    if (demand == nullptr || wants == counted) return;
    counted = wants;
    if (wants) {
        demand->add();
    } else {
        demand->remove();
    }
}

}  // namespace lirvano
