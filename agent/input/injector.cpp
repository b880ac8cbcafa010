#include "input/injector.hpp"

#include <utility>

#include "system/log.hpp"

namespace lirvano {

class Injector::line {
public:
    line(Input* input, std::string addr) : session(input), addr(std::move(addr)) {}

    inputSession session;
    const std::string addr;
};

Injector::Injector(Input* input) : input(input), thread([this] { run(); }) {}

Injector::~Injector() {
    {
        std::lock_guard lock(mu);
        ending = true;
    }
    changed.notify_all();
    thread.join();
}

Injector::lineRef Injector::open(std::string addr) {
    auto phone = std::make_shared<line>(input, std::move(addr));
    post([this, phone] {
        injectorThread.check();
        if (!afterStop) open_.insert(phone.get());
    });
    return phone;
}

void Injector::handle(const lineRef& phone, protocol::input msg, errorReply done) {
    post([this, phone, msg = std::move(msg), done = std::move(done)] {
        injectorThread.check();
        done(afterStop ? Error() : phone->session.handle(msg));
    });
}

void Injector::after(doneReply done) { post(std::move(done)); }

void Injector::close(const lineRef& phone, doneReply done) {
    post([this, phone, done = std::move(done)] {
        injectorThread.check();
        if (open_.erase(phone.get()) == 1) release(*phone);
        done();
    });
}

void Injector::release(line& phone) {
    if (const Error err = phone.session.releaseAll()) {
        logLine("melepas tombol yang ditahan " + phone.addr + ": " + err.message());
    }
}

bool Injector::releaseEveryone(std::chrono::steady_clock::time_point deadline) {
    bool first = false;
    {
        std::lock_guard lock(mu);
        first = !stopQueued;
        stopQueued = true;
    }
    if (first) {
        post([this] {
            injectorThread.check();
            for (line* phone : open_) release(*phone);
            open_.clear();
            afterStop = true;
            {
                std::lock_guard lock(mu);
                everyoneReleased = true;
            }
            changed.notify_all();
        });
    }
    std::unique_lock lock(mu);
    return changed.wait_until(lock, deadline, [&] { return everyoneReleased; });
}

void Injector::post(std::function<void()> work) {
    {
        std::lock_guard lock(mu);
        queue.push_back(std::move(work));
    }
    changed.notify_all();
}

void Injector::run() {
    std::unique_lock lock(mu);
    for (;;) {
        changed.wait(lock, [&] { return ending || !queue.empty(); });
        if (ending) return;  // what is still queued is dropped with the queue
        std::function<void()> work = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        work();
        work = nullptr;  // what it holds goes before the lock is taken again
        lock.lock();
    }
}

}  // namespace lirvano
