#include "hub/cross_wake.hpp"

#include <atomic>

#include <boost/asio/post.hpp>

#include "system/owner_check.hpp"

namespace lirvano {

// `posted` is true from the raise() that posts until the network thread starts serving
// it; a raise() in between posts nothing. The function and the executor are fixed; the
// state outlives the owner for a post still queued, which then runs nothing.
struct crossWake::state {
    state(boost::asio::any_io_executor network, std::function<void()> onWake)
        : network(std::move(network)), onWake(std::move(onWake)) {}

    const boost::asio::any_io_executor network;
    const std::function<void()> onWake;
    std::atomic<bool> posted{false};
    // The network thread's: the owner ends on it, or while it does not run.
    bool ownerGone = false;
    threadOwner networkThread;
};

crossWake::crossWake(boost::asio::any_io_executor network, std::function<void()> onWake)
    : shared(std::make_shared<state>(std::move(network), std::move(onWake))) {}

crossWake::~crossWake() {
    shared->networkThread.check();
    shared->ownerGone = true;
}

// Cleared before the function runs, and both sides order their flag and their data as
// one sequence (seq_cst): either the raise() sees the flag clear and posts again, or the
// function sees what was handed over before it.
// A post that fails (out of memory) leaves the flag clear, or no raise() would ever post
// again; the caller sees the failure.
void crossWake::raise() {
    if (shared->posted.exchange(true, std::memory_order_seq_cst)) return;
    try {
        boost::asio::post(shared->network, [s = shared] {
            s->posted.store(false, std::memory_order_seq_cst);
            s->networkThread.check();
            if (!s->ownerGone) s->onWake();
        });
    } catch (...) {
        shared->posted.store(false, std::memory_order_seq_cst);
        throw;
    }
}

}  // namespace lirvano
