// The injector thread: the one thread that acts on the PC's keyboard and pointer. It owns
// the agent's Input (SendInput, XTest or the logging injector) and every phone's record of
// held keys and buttons; the WebSocket sessions hand it decoded input messages through its
// queue and learn the outcome through callbacks. Injection may block (XTest waits for the
// X server, a long text takes its time), so it never runs on a network thread; and this
// thread never touches a socket.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "text/error.hpp"
#include "input/input.hpp"
#include "system/owner_check.hpp"

namespace lirvano {

class Injector {
public:
    // One phone's line to the injector: the phone's inputSession, used on the injector
    // thread only.
    class line;
    using lineRef = std::shared_ptr<line>;

    // The callbacks run on the injector thread, after the work they belong to: they must
    // only hand the outcome on (post it to the session's executor) and return.
    using errorReply = std::function<void(Error)>;
    using doneReply = std::function<void()>;

    // input == nullptr: remote input is off, and every input message gives the error that
    // says so.
    explicit Injector(Input* input);
    // Ends the thread after the work in hand; work still queued is dropped unrun.
    ~Injector();
    Injector(const Injector&) = delete;
    Injector& operator=(const Injector&) = delete;

    // Work of all phones runs in the order it was queued, so each phone's input reaches the
    // injector in the order the phone's messages were read. One queue for all phones is
    // what the PC needs anyway: the keyboard and pointer are one, and one injection at a
    // time goes to them.

    // A new line for a phone with this client address (for log lines).
    lineRef open(std::string addr);
    // Carries out one input message (inputSession::handle), then done(error).
    void handle(const lineRef& phone, protocol::input msg, errorReply done);
    // Calls done() once all work queued before it is done, the calling phone's earlier
    // input with it (a ping answered in its turn).
    void after(doneReply done);
    // Releases everything the phone still holds, keys before buttons; logs "melepas tombol
    // yang ditahan <addr>: <error>" when a release fails; then done(). The line is closed:
    // the stop below no longer sees it.
    void close(const lineRef& phone, doneReply done);

    // The stop: queues, behind all work already queued, the release of everything every
    // open line holds (each as close does it). Nothing reaches the PC afterwards: later input
    // messages are answered without error and without effect, so that the sessions still run
    // to their ends. Waits until the releases are done or `deadline` has passed; gives
    // whether they were done. Any thread may call it, any number of times.
    bool releaseEveryone(std::chrono::steady_clock::time_point deadline);

private:
    void post(std::function<void()> work);
    void run();
    void release(line& phone);

    Input* const input;

    // Guards queue, ending, stopQueued and everyoneReleased, which the network thread (the
    // sessions' work), the thread that stops the agent (releaseEveryone), the destroying
    // thread and the injector thread all touch.
    std::mutex mu;
    std::condition_variable changed;
    std::deque<std::function<void()>> queue;
    bool ending = false;            // the destructor runs
    bool stopQueued = false;        // the stop's releases are queued
    bool everyoneReleased = false;  // the stop's releases are done

    // The injector thread's alone: the lines not yet closed, and whether the stop's
    // releases are done (input has no effect from then on).
    std::set<line*> open_;
    bool afterStop = false;
    threadOwner injectorThread;

    std::thread thread;  // last: starts when everything above exists
};

}  // namespace lirvano
