// Limits that keep one client, or a crowd of them, from taking the agent's memory or its
// connections away from the phones:
//
// - a request's header must be complete 10 s after its first byte, a connection waiting
//   for its next request is closed after 60 s, an answer must be written within 10 s;
// - a request's body may be 16 KiB (no route takes one), its chunk extensions and
//   trailers 4 KiB together, and the read buffer never holds more than 24 KiB;
// - a connection must send its first byte within 5 s;
// - at most 256 connections, 32 per client address, may wait before the PIN (idle, reading
//   a request, or plain HTTP). A new one beyond that makes room (pendingConnections::admit)
//   by closing, in this order, what an address holding more than a handful (a browser
//   opens about six) has not used, a connection that has never sent a byte, then one whose
//   request is still arriving; never one whose request is being answered or was answered
//   in the last seconds, and never a connection of an address holding no more than a
//   handful for the sake of someone who does. When nothing may go, the new connection is
//   closed instead. A WebSocket that passed the PIN leaves this count, so a phone that is
//   streaming is never closed to make room;
// - an address may open 16 connections a second; more are closed at once, so that an
//   attacker who is closed out pays for each try as much as the agent does.
// Loopback addresses (this PC, where the load tests run their phones) are not held to the
// per-address limits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "system/owner_check.hpp"

namespace lirvano {

inline constexpr std::uint64_t requestBodyLimit = 16 * 1024;
inline constexpr std::size_t chunkExtrasLimit = 4 * 1024;  // chunk extensions and trailers together
inline constexpr std::size_t readBufferLimit = 24 * 1024;
inline constexpr std::size_t pendingCap = 256;
inline constexpr std::size_t pendingCapPerAddress = 32;
inline constexpr std::size_t holderThreshold = 8;           // more than this: an address holds many
inline constexpr int newConnectionsPerSecond = 16;          // per address
inline constexpr auto recentAnswer = std::chrono::seconds(5);  // an answer this fresh protects its connection

struct connectionDeadlines {
    std::chrono::milliseconds firstByte{5000};  // from the accept to the first request's first byte
    std::chrono::milliseconds header{10000};  // from a request's first byte to its end
    std::chrono::milliseconds idle{60000};    // waiting for the next request
    std::chrono::milliseconds write{10000};   // writing one answer
};

// One timer per connection that cancels the socket's operations when it runs out; arming
// it again replaces the deadline. Lives on the socket's executor (the network thread), as does the socket.
class connectionDeadline {
public:
    explicit connectionDeadline(boost::asio::ip::tcp::socket& socket);
    ~connectionDeadline();
    void arm(std::chrono::milliseconds within);
    void disarm();
    bool expired() const { return state->expired; }

private:
    void waitUntil(std::chrono::steady_clock::time_point due);

    struct shared {
        boost::asio::ip::tcp::socket* socket;
        std::uint64_t generation = 0;  // of the wait that counts; older ones do nothing
        bool expired = false;
        bool armed = false;
        std::chrono::steady_clock::time_point due{};
    };
    std::shared_ptr<shared> state;
    boost::asio::steady_timer timer;
    bool waiting = false;  // a wait of the current generation is pending
    threadOwner network;
};

// Counts a request's chunk extensions and fails the read once they pass chunkExtrasLimit.
// The parser keeps a reference to it: it must outlive the read.
struct chunkExtrasCounter {
    std::size_t extras = 0;
    void operator()(std::uint64_t size, boost::beast::string_view extensions, boost::system::error_code& ec);
};

// Sets the body limit and the counter.
void limitRequest(boost::beast::http::request_parser<boost::beast::http::string_body>& parser,
                  chunkExtrasCounter& counter);

// The bytes of the fields added after the header (the trailers), for the extras' limit.
std::size_t trailerBytes(const boost::beast::http::request_parser<boost::beast::http::string_body>& parser,
                         std::size_t headerFields);

// The connections that have not passed the PIN. Shared by the accept loop and every
// connection, which all run on the network thread: the tables are its alone (after that
// thread has ended, connections still open release their tickets on the thread that
// destroys its io_context). Owned by a shared_ptr, as connections that are still open when
// serving ends outlive the accept loop.
class pendingConnections : public std::enable_shared_from_this<pendingConnections> {
public:
    class ticket;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit pendingConnections(Clock clock = nullptr);

    // Registers a freshly accepted connection; first closes the one the caps say must make
    // room (on that socket's executor). nullptr when the connection itself must go: its
    // address opened too many this second, or nothing may make room for it. The ticket
    // unregisters when it is released or destroyed.
    std::unique_ptr<ticket> admit(boost::asio::ip::tcp::socket& socket, const boost::asio::ip::address& peer);

    std::size_t count();

private:
    using timePoint = std::chrono::steady_clock::time_point;
    // What a connection is doing, which decides whether it may be closed to make room.
    enum class phase { silent, reading, answering, idle };
    struct entry {
        std::string key;  // the address, an IPv6 address by its /64
        bool capped = true;
        std::shared_ptr<boost::asio::ip::tcp::socket*> socket;  // null once the connection is gone
        boost::asio::any_io_executor executor;  // the socket's
        phase now = phase::silent;
        timePoint since{};       // the accept, or the start of the request being read
        timePoint answered{};    // the end of its last answer
    };
    struct rateWindow {
        timePoint start{};
        int opened = 0;
    };
    using entryMap = std::map<std::uint64_t, entry>;

    bool tooFast(const std::string& key, timePoint now);
    bool spare(const entry& e, timePoint now) const;
    std::optional<entryMap::iterator> victimOf(const std::string& key, timePoint now);
    std::optional<entryMap::iterator> victimAmongAll(timePoint now);
    bool onlyLoopback(const std::string& key) const;
    std::size_t heldBy(const entry& e);
    std::optional<entryMap::iterator> firstToGo(phase wanted, timePoint now);
    void evict(entryMap::iterator victim);
    void remove(std::uint64_t id);
    void mark(std::uint64_t id, phase next);

    const Clock clock;
    threadOwner network;
    entryMap entries;  // oldest first
    std::map<std::string, std::size_t> perKey;
    std::map<std::string, rateWindow> rates;  // capped addresses that opened connections lately
    std::uint64_t nextId = 0;
};

class pendingConnections::ticket {
public:
    ticket(std::shared_ptr<pendingConnections> owner, std::uint64_t id,
           std::shared_ptr<boost::asio::ip::tcp::socket*> socket)
        : owner(std::move(owner)), id(id), socket(std::move(socket)) {}
    ~ticket() { release(); }
    ticket(const ticket&) = delete;
    ticket& operator=(const ticket&) = delete;
    // The connection passed the PIN, or is ending: it no longer counts, and is never closed
    // to make room. Called on the connection's executor.
    void release();

    // What the connection does, in turn: the first bytes of a request arrived, the whole
    // request did (its answer is being made and written), the answer is out.
    void reading() { mark(phase::reading); }
    void answering() { mark(phase::answering); }
    void answered() { mark(phase::idle); }

private:
    void mark(phase next) {
        if (!released) owner->mark(id, next);
    }
    std::shared_ptr<pendingConnections> owner;
    std::uint64_t id;
    std::shared_ptr<boost::asio::ip::tcp::socket*> socket;
    bool released = false;
};

// Runs the io_context until it stops. A handler that fails to allocate memory ends the
// operation of its connection (whose socket closes with it), never the process.
void runSurvivingAllocationFailures(boost::asio::io_context& io);

// Raises the soft limit of open files to the hard one where the system has such a limit
// (Linux; idle attackers then run into the caps above, not into the descriptor limit).
void raiseFileLimit();

}  // namespace lirvano
