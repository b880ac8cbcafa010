// The agent's threads all at once, in one process, so that ThreadSanitizer sees the real
// sharing: the tone source feeding the hub on its own thread, serveHttp on its threads,
// the logging injector writing through the log from every session, and phones on threads
// of their own that listen to audio, ping, hold keys, stall or vanish, beside plain HTTP
// requests to the PIN check and the page files.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/beast/websocket/stream.hpp>

#include "input/input_log.hpp"
#include "serving_fixture.hpp"
#include "capture/source.hpp"
#include "system/stop.hpp"

namespace lirvano {
namespace {

using namespace lirvano::testing;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using boost::system::error_code;

// Packets each listening phone waits for: half a second of the tone. Enough for every
// thread to overlap with every other; short enough for a ThreadSanitizer build.
constexpr int packetsPerPhone = 50;

// A phone on its own io_context (so on the thread that drives it); every wait is bounded.
class threadPhone {
public:
    explicit threadPhone(unsigned short port) {
        bool done = false;
        ws.next_layer().async_connect(loopback(port), [&](error_code ec) {
            if (ec) {
                done = true;
                return;
            }
            ws.async_handshake("127.0.0.1", std::string("/ws?pin=") + rightPin, [&](error_code ec2) {
                open = !ec2;
                done = true;
            });
        });
        runUntil(io, [&] { return done; });
    }

    bool send(const std::string& text) {
        bool done = false;
        error_code failure;
        ws.async_write(net::buffer(text), [&](error_code ec, std::size_t) {
            failure = ec;
            done = true;
        });
        return runUntil(io, [&] { return done; }) && !failure;
    }

    // The next message and whether it is text; nullopt when the link ends first.
    std::optional<std::pair<bool, std::string>> read() {
        bool done = false;
        error_code failure;
        buffer.clear();
        ws.async_read(buffer, [&](error_code ec, std::size_t) {
            failure = ec;
            done = true;
        });
        if (!runUntil(io, [&] { return done; }) || failure) return std::nullopt;
        const auto bytes = buffer.cdata();
        return std::pair{ws.got_text(), std::string(static_cast<const char*>(bytes.data()), bytes.size())};
    }

    void close() {
        bool done = false;
        ws.async_close(websocket::close_code::normal, [&](error_code) { done = true; });
        runUntil(io, [&] { return done; });
    }

    // Gone without a close frame: the peer sees a reset.
    void vanish() {
        error_code ignored;
        ws.next_layer().set_option(net::socket_base::linger(true, 0), ignored);
        ws.next_layer().close(ignored);
    }

    net::io_context io;
    websocket::stream<tcp::socket> ws{io};
    beast::flat_buffer buffer;
    bool open = false;
};

std::uint32_t sequenceOf(const std::string& packet) {
    const auto* b = reinterpret_cast<const unsigned char*>(packet.data());
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// What one listening phone saw.
struct listening {
    bool open = false;
    int packets = 0;
    int wrongSize = 0;
    int outOfOrder = 0;  // a sequence number not above the previous one (gaps are allowed)
    bool ponged = false;
};

// Audio on, a key held, packets until `packetsPerPhone`, a ping answered; then the phone
// closes, or vanishes with the key still held.
listening listen(unsigned short port, const std::string& key, bool vanish) {
    listening seen;
    threadPhone p(port);
    seen.open = p.open;
    if (!p.open) return seen;
    p.send(R"({"type":"audio","on":true})");
    p.send(R"({"type":"key","k":")" + key + R"(","a":"d"})");
    p.send(R"({"type":"text","s":"halo )" + key + R"("})");
    std::optional<std::uint32_t> last;
    for (int i = 0; i < packetsPerPhone * 4 && seen.packets < packetsPerPhone; ++i) {
        const auto m = p.read();
        if (!m) return seen;
        if (m->first) continue;  // hello
        if (seen.packets % 10 == 0) p.send(R"({"type":"move","x":3,"y":-4})");
        ++seen.packets;
        seen.wrongSize += m->second.size() != 1924;
        const std::uint32_t seq = sequenceOf(m->second);
        seen.outOfOrder += last && seq <= *last;
        last = seq;
    }
    p.send(R"({"type":"ping","t":7})");
    for (int i = 0; i < 200 && !seen.ponged; ++i) {
        const auto m = p.read();
        if (!m) return seen;
        seen.ponged = m->first && withoutAgentTime(m->second) == R"({"t":7,"type":"pong"})";
    }
    if (vanish) {
        p.vanish();
    } else {
        p.send(R"({"type":"key","k":")" + key + R"(","a":"u"})");
        p.close();
    }
    return seen;
}

class AgentThreads : public servingFixture {};

TEST_F(AgentThreads, PhonesToneAndServerShareTheHubWithoutRaces) {
    // Outlives the fixture's io_context, which may still hold a session at the end.
    static logInput logging;
    input = &logging;
    startServing();

    toneSource tone;
    StopSignal stopTone;
    std::thread audio([&] {
        tone.Run(stopTone, [&](int rate, std::span<const std::int16_t> samples) { hub.Feed(rate, samples); });
    });

    // A phone that asks for audio and then never reads: its queue fills and stays full.
    threadPhone stalled(port);
    ASSERT_TRUE(stalled.open);
    stalled.send(R"({"type":"audio","on":true})");

    const std::vector<std::pair<std::string, bool>> phones = {
        {"KeyA", false}, {"KeyB", true}, {"ShiftLeft", false}, {"ControlLeft", true}};
    std::vector<listening> seen(phones.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < phones.size(); ++i) {
        threads.emplace_back([&, i] { seen[i] = listen(port, phones[i].first, phones[i].second); });
    }
    std::atomic<int> checks{0};
    threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i) {
            rawConnection c(port);
            c.send(std::string("GET ") + (i % 2 ? "/api/check?pin=" + std::string(rightPin) : "/app.js") +
                   " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            const auto res = c.response();
            checks += res && (res->result_int() == 204 || res->result_int() == 200);
        }
    });
    for (auto& t : threads) t.join();

    stalled.close();
    stopTone.raise();
    audio.join();

    for (std::size_t i = 0; i < phones.size(); ++i) {
        SCOPED_TRACE(phones[i].first);
        EXPECT_TRUE(seen[i].open);
        EXPECT_EQ(seen[i].packets, packetsPerPhone);
        EXPECT_EQ(seen[i].wrongSize, 0);
        EXPECT_EQ(seen[i].outOfOrder, 0);
        EXPECT_TRUE(seen[i].ponged);
    }
    EXPECT_EQ(checks.load(), 20);

    const int everyone = static_cast<int>(phones.size()) + 1;
    for (int i = 0; i < 1000 && record.count("HP terputus") < everyone; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(record.count("HP terhubung"), everyone);
    EXPECT_EQ(record.count("HP terputus"), everyone);
    EXPECT_GE(record.waitFor("(sisa 0)"), 0);
    // Every held key is released once: by its "up", or at the disconnect of a vanished phone.
    for (const std::string vk : {"0x41", "0x42", "0xa0", "0xa2"}) {
        EXPECT_EQ(record.count("input key vk=" + vk + " down"), 1) << vk;
        EXPECT_EQ(record.count("input key vk=" + vk + " up"), 1) << vk;
    }
    for (const auto& [key, vanished] : phones) EXPECT_EQ(record.count("input text \"halo " + key + "\""), 1) << key;
    EXPECT_EQ(record.count("input move 3 -4"), static_cast<int>(phones.size()) * packetsPerPhone / 10);
}

// The agent's stop while phones hold keys and keep typing and moving: everything held is
// released once, through the injector thread, while the network thread goes on serving.
TEST_F(AgentThreads, AStopWhileKeysAreHeldReleasesEverythingOnce) {
    static logInput logging;
    input = &logging;
    startServing();

    const std::vector<std::string> keys = {"KeyA", "ShiftLeft", "ControlLeft"};
    std::vector<std::unique_ptr<threadPhone>> phones;
    for (const std::string& key : keys) {
        phones.push_back(std::make_unique<threadPhone>(port));
        ASSERT_TRUE(phones.back()->open);
        phones.back()->send(R"({"type":"key","k":")" + key + R"(","a":"d"})");
        phones.back()->send(R"({"type":"ping","t":1})");
        ASSERT_TRUE(phones.back()->read());  // the pong: the down is through
    }
    std::atomic<bool> stopped{false};
    std::vector<std::thread> busy;
    for (auto& p : phones) {
        busy.emplace_back([&stopped, &p] {
            for (int i = 0; i < 200 && !stopped; ++i) {
                if (!p->send(i % 2 ? R"({"type":"move","x":1,"y":1})" : R"({"type":"text","s":"ab"})")) break;
            }
        });
    }
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(injector->releaseEveryone(std::chrono::steady_clock::now() + patience));
    stopped = true;
    for (auto& t : busy) t.join();
    for (auto& p : phones) p->close();

    for (const std::string vk : {"0x41", "0xa0", "0xa2"}) {
        EXPECT_EQ(record.count("input key vk=" + vk + " down"), 1) << vk;
        EXPECT_EQ(record.count("input key vk=" + vk + " up"), 1) << vk;
    }
    EXPECT_GE(record.waitFor("(sisa 0)"), 0);
    for (const std::string vk : {"0x41", "0xa0", "0xa2"}) {
        EXPECT_EQ(record.count("input key vk=" + vk + " up"), 1) << vk << " is released at the stop only";
    }
}

}  // namespace
}  // namespace lirvano
