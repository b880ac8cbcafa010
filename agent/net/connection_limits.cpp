#include "net/connection_limits.hpp"

#include <algorithm>
#include <new>

#include <boost/asio/post.hpp>

namespace lirvano {
namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

// An IPv6 client can take any address of its /64, so the prefix is what counts as one
// client; an IPv4-mapped peer is its IPv4 address.
std::string capKey(const net::ip::address& peer) {
    if (peer.is_v6()) {
        const net::ip::address_v6 v6 = peer.to_v6();
        if (v6.is_v4_mapped()) return net::ip::make_address_v4(net::ip::v4_mapped, v6).to_string();
        net::ip::address_v6::bytes_type bytes = v6.to_bytes();
        std::fill(bytes.begin() + 8, bytes.end(), 0);
        return net::ip::address_v6(bytes).to_string() + "/64";
    }
    return peer.to_string();
}

bool isLoopback(const net::ip::address& peer) {
    if (peer.is_v6() && peer.to_v6().is_v4_mapped()) {
        return net::ip::make_address_v4(net::ip::v4_mapped, peer.to_v6()).is_loopback();
    }
    return peer.is_loopback();
}

void closeOnItsExecutor(const std::shared_ptr<tcp::socket*>& socket, const net::any_io_executor& executor) {
    net::post(executor, [socket] {
        if (*socket == nullptr) return;  // ended meanwhile
        error_code ignored;
        (*socket)->cancel(ignored);  // wine leaves a pending read pending on close alone
        (*socket)->close(ignored);
    });
}

}  // namespace

// ---- deadlines ----------------------------------------------------------------------------

connectionDeadline::connectionDeadline(tcp::socket& socket)
    : state(std::make_shared<shared>(shared{&socket})), timer(socket.get_executor()) {}

connectionDeadline::~connectionDeadline() {
    state->socket = nullptr;  // a handler still queued finds nothing to cancel
}

// Moving the deadline later (as every request does: header, write, idle) only records it;
// the pending wait finds the new deadline when it wakes and waits on. Cancelling and
// restarting the timer each time would cost a queued completion per arm.
void connectionDeadline::arm(std::chrono::milliseconds within) {
    network.check();
    const auto due = std::chrono::steady_clock::now() + within;
    state->due = due;
    state->armed = true;
    if (waiting && timer.expiry() <= due) return;
    waitUntil(due);
}

void connectionDeadline::waitUntil(std::chrono::steady_clock::time_point due) {
    const std::uint64_t generation = ++state->generation;
    waiting = true;
    timer.expires_at(due);
    timer.async_wait([this, state = state, generation](const error_code& ec) {
        // A replaced or cancelled wait, or a connection already gone: nothing of this one is left.
        if (ec || state->generation != generation || state->socket == nullptr) return;
        waiting = false;
        if (!state->armed) return;
        if (std::chrono::steady_clock::now() < state->due) return waitUntil(state->due);
        state->expired = true;
        error_code ignored;
        state->socket->cancel(ignored);
        state->socket->close(ignored);
    });
}

void connectionDeadline::disarm() {
    network.check();
    ++state->generation;
    state->armed = false;
    waiting = false;
    timer.cancel();
}

// ---- request limits -----------------------------------------------------------------------

void chunkExtrasCounter::operator()(std::uint64_t, boost::beast::string_view extensions, error_code& ec) {
    extras += extensions.size();
    if (extras > chunkExtrasLimit) ec = http::error::bad_chunk_extension;
}

void limitRequest(http::request_parser<http::string_body>& parser, chunkExtrasCounter& counter) {
    parser.body_limit(requestBodyLimit);
    parser.on_chunk_header(counter);
}

std::size_t trailerBytes(const http::request_parser<http::string_body>& parser, std::size_t headerFields) {
    std::size_t index = 0, bytes = 0;
    for (const auto& field : parser.get()) {
        if (index++ >= headerFields) bytes += field.name_string().size() + field.value().size() + 4;
    }
    return bytes;
}

// ---- the connections before the PIN ------------------------------------------------------

std::unique_ptr<pendingConnections::ticket> pendingConnections::admit(tcp::socket& socket,
                                                                      const net::ip::address& peer) {
    network.check();
    auto handle = std::make_shared<tcp::socket*>(&socket);
    const std::string key = capKey(peer);
    const bool capped = !isLoopback(peer);
    if (capped && perKey[key] >= pendingCapPerAddress) {
        evict(key);
    } else if (entries.size() >= pendingCap) {
        // An address that holds the most makes room, the one with the oldest connection among
        // them: a phone with its one connection is not pushed out by someone who holds many,
        // nor, among many who hold one each, before those who came earlier.
        std::size_t most = 0;
        for (const auto& [holder, n] : perKey) most = std::max(most, n);
        const auto oldest = std::find_if(entries.begin(), entries.end(),
                                         [&](const auto& e) { return perKey[e.second.key] == most; });
        evict(oldest->second.key);
    }
    const std::uint64_t id = nextId++;
    entries.emplace(id, entry{key, capped, handle, socket.get_executor()});
    ++perKey[key];
    return std::make_unique<ticket>(shared_from_this(), id, std::move(handle));
}

void pendingConnections::evict(const std::string& key) {
    const auto oldest = std::find_if(entries.begin(), entries.end(),
                                     [&](const auto& e) { return e.second.key == key; });
    if (oldest == entries.end()) return;
    closeOnItsExecutor(oldest->second.socket, oldest->second.executor);
    if (--perKey[key] == 0) perKey.erase(key);
    entries.erase(oldest);
}

void pendingConnections::remove(std::uint64_t id) {
    network.check();
    const auto found = entries.find(id);
    if (found == entries.end()) return;  // evicted already
    if (--perKey[found->second.key] == 0) perKey.erase(found->second.key);
    entries.erase(found);
}

std::size_t pendingConnections::count() {
    network.check();
    return entries.size();
}

void pendingConnections::ticket::release() {
    if (released) return;
    released = true;
    *socket = nullptr;
    owner->remove(id);
}

// ---- the threads ------------------------------------------------------------------------

void runSurvivingAllocationFailures(net::io_context& io) {
    for (;;) {
        try {
            io.run();
            return;
        } catch (const std::bad_alloc&) {
            // The handler that threw is gone, and the operation of its connection with it.
        } catch (const std::length_error&) {
        }
    }
}

}  // namespace lirvano
