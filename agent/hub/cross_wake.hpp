// Wakes the network thread from another thread to take what was handed to it. Wakes
// raised before the last one was served merge into it, so the function it runs must take
// everything waiting, and one raised while it runs gets it run again.
#pragma once

#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

namespace lirvano {

class crossWake {
public:
    // onWake runs on `network` after each raise() (merged as above).
    crossWake(boost::asio::any_io_executor network, std::function<void()> onWake);
    ~crossWake();
    crossWake(const crossWake&) = delete;
    crossWake& operator=(const crossWake&) = delete;

    // From the producing thread; never waits. What was handed over before the call is
    // seen by the onWake it leads to. Throws what the post throws (std::bad_alloc); the
    // next raise() tries again.
    void raise();

    struct state;

private:
    std::shared_ptr<state> shared;
};

}  // namespace lirvano
