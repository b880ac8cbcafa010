#include "net/connection_limits.hpp"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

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

pendingConnections::pendingConnections(Clock clock)
    : clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

std::unique_ptr<pendingConnections::ticket> pendingConnections::admit(tcp::socket& socket,
                                                                      const net::ip::address& peer) {
    auto handle = std::make_shared<tcp::socket*>(&socket);
    network.check();
    const auto now = clock();
    const std::string key = capKey(peer);
    const bool capped = !isLoopback(peer);
    if (capped && tooFast(key, now)) return nullptr;
    if (capped && perKey[key] >= pendingCapPerAddress) {
        const auto victim = victimOf(key, now);
        if (!victim) return nullptr;
        evict(*victim);
    } else if (entries.size() >= pendingCap) {
        const auto victim = victimAmongAll(now);
        if (!victim) {
            if (perKey[key] == 0) perKey.erase(key);
            return nullptr;
        }
        evict(*victim);
    }
    const std::uint64_t id = nextId++;
    entries.emplace(id, entry{key, capped, handle, socket.get_executor(), phase::silent, now, {}});
    ++perKey[key];
    return std::make_unique<ticket>(shared_from_this(), id, std::move(handle));
}

// A one-second window per address; the table forgets windows that are over, and when even
// then too many addresses opened connections within the second, it starts afresh rather
// than grow.
bool pendingConnections::tooFast(const std::string& key, timePoint now) {
    constexpr std::size_t rateTableCap = 4096;
    constexpr auto window = std::chrono::seconds(1);
    if (rates.size() >= rateTableCap && !rates.contains(key)) {
        std::erase_if(rates, [now, window](const auto& r) { return now - r.second.start >= window; });
        if (rates.size() >= rateTableCap) rates.clear();
    }
    rateWindow& rate = rates[key];
    if (now - rate.start >= window) rate = rateWindow{now, 0};
    return ++rate.opened > newConnectionsPerSecond;
}

// Whether closing the connection costs its client nothing it is waiting for: it is not
// being answered, and its last answer (a browser reuses the connection for the next file
// at once) is not fresh.
bool pendingConnections::spare(const entry& e, timePoint now) const {
    if (e.now == phase::answering) return false;
    return e.answered == timePoint{} || now - e.answered >= recentAnswer;
}

// Within one address: what it has not used, then what it is slowest to finish, then what
// it left idle longest.
std::optional<pendingConnections::entryMap::iterator> pendingConnections::victimOf(const std::string& key,
                                                                                        timePoint now) {
    std::optional<entryMap::iterator> best;
    auto rank = [](phase p) { return p == phase::silent ? 0 : p == phase::reading ? 1 : 2; };
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const entry& e = it->second;
        if (e.key != key || !spare(e, now)) continue;
        if (!best || rank(e.now) < rank((*best)->second.now) ||
            (rank(e.now) == rank((*best)->second.now) && e.since < (*best)->second.since)) {
            best = it;
        }
    }
    return best;
}

// The biggest holders above the handful first; then a silent connection, then a request
// still arriving, each of the address that holds the most and among those the oldest (a
// phone with its one connection is not pushed out by someone who holds several, nor, among
// many who hold one each, before those who came earlier). A connection of an address
// holding a handful or fewer that sent a whole request is never closed for someone else's.
std::optional<pendingConnections::entryMap::iterator> pendingConnections::victimAmongAll(timePoint now) {
    std::vector<std::pair<std::size_t, std::string>> holders;
    for (const auto& [holder, n] : perKey) {
        if (n > holderThreshold && !onlyLoopback(holder)) holders.emplace_back(n, holder);
    }
    std::sort(holders.begin(), holders.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& holder : holders) {
        if (const auto victim = victimOf(holder.second, now)) return victim;
    }
    if (const auto silent = firstToGo(phase::silent, now)) return silent;
    return firstToGo(phase::reading, now);
}

std::optional<pendingConnections::entryMap::iterator> pendingConnections::firstToGo(phase wanted, timePoint now) {
    std::optional<entryMap::iterator> best;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const entry& e = it->second;
        if (e.now != wanted || !spare(e, now)) continue;
        if (!best) {
            best = it;
            continue;
        }
        const std::size_t held = heldBy(e), bestHeld = heldBy((*best)->second);
        if (held > bestHeld || (held == bestHeld && e.since < (*best)->second.since)) best = it;
    }
    return best;
}

// The PC's own connections (loopback: its pairing page, its tools) are exempt from the
// per-address limits, and so never count as a holder that makes room first: many of them
// from the one address are not someone crowding the table from the network.
bool pendingConnections::onlyLoopback(const std::string& key) const {
    for (const auto& [id, e] : entries) {
        if (e.key == key) return !e.capped;
    }
    return false;
}

std::size_t pendingConnections::heldBy(const entry& e) {
    return e.capped ? perKey[e.key] : 0;
}

void pendingConnections::evict(entryMap::iterator victim) {
    closeOnItsExecutor(victim->second.socket, victim->second.executor);
    if (--perKey[victim->second.key] == 0) perKey.erase(victim->second.key);
    entries.erase(victim);
}

void pendingConnections::mark(std::uint64_t id, phase next) {
    network.check();
    const auto found = entries.find(id);
    if (found == entries.end()) return;  // evicted already
    entry& e = found->second;
    const auto now = clock();
    if (next == phase::reading) e.since = now;
    if (next == phase::idle) e.answered = now;
    e.now = next;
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
