// From Feed to the phone: the time from handing a 10 ms block to the hub until each phone
// has the packet, over loopback, with the real serving loop and WebSocket sessions. The
// block cadence is the real one (one packet per 10 ms); the figures are percentiles over
// every (phone, packet) pair, in microseconds. net_cpu_us is the network thread's CPU time
// per packet (all phones' sends together, loopback's receiving side included).
//
// BM_FeedToPhoneWhileTwoType adds two phones that type 2,000-character texts and drag the
// pointer all the while, into a real injector: the logging one (lines on standard error
// through the log thread), or with LIRVANO_BENCH_INJECTOR=x11 the X11 one, e.g. (one
// command line)
//   LIRVANO_BENCH_INJECTOR=x11 xvfb-run -a build/linux/bench/lirvano_bench
//       --benchmark_filter=WhileTwoType 2>/dev/null
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "http/auth.hpp"
#include "hub/hub.hpp"
#include "input/injector.hpp"
#include "input/input_log.hpp"
#include "input/input_platform.hpp"
#include "net/listen.hpp"
#include "system/log.hpp"
#include "net/server.hpp"
#include "thread_cpu.hpp"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using clock_type = std::chrono::steady_clock;
using lirvano::bench::feedAndMeasure;

struct benchPhone {
    explicit benchPhone(net::io_context& io, std::size_t packets) : ws(io), arrivals(packets) {}

    void connect(unsigned short port) {
        ws.next_layer().connect({net::ip::make_address("127.0.0.1"), port});
        ws.next_layer().set_option(tcp::no_delay(true));
        ws.handshake("127.0.0.1", "/ws?pin=123456");
        ws.write(net::buffer(std::string(R"({"type":"audio","on":true})")));
        ws.write(net::buffer(std::string(R"({"type":"ping"})")));
        for (int i = 0; i < 10; ++i) {  // until the pong: audio is on
            buffer.clear();
            ws.read(buffer);
            if (ws.got_text() && beast::buffers_to_string(buffer.cdata()).find("pong") != std::string::npos) break;
        }
    }

    void readLoop() {
        buffer.clear();
        ws.async_read(buffer, [this](beast::error_code ec, std::size_t) {
            if (ec) return;
            const auto now = clock_type::now();
            if (!ws.got_text() && buffer.size() >= 4) {
                const auto* b = static_cast<const unsigned char*>(buffer.cdata().data());
                const std::uint32_t seq = b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t(b[3]) << 24);
                if (seq < arrivals.size()) arrivals[seq] = now;
                received.fetch_add(1, std::memory_order_release);
            }
            readLoop();
        });
    }

    websocket::stream<tcp::socket> ws;
    beast::flat_buffer buffer;
    std::vector<clock_type::time_point> arrivals;
    std::atomic<std::size_t> received{0};
};

// A phone that types and drags without pause, on a thread of its own, until told to stop.
// Its writes wait when the agent holds its input back: it never outruns the injector.
struct typingPhone {
    explicit typingPhone(unsigned short port) : ws(io) {
        ws.next_layer().connect({net::ip::make_address("127.0.0.1"), port});
        ws.next_layer().set_option(tcp::no_delay(true));
        ws.handshake("127.0.0.1", "/ws?pin=123456");
    }

    void start(const std::atomic<bool>& stop) {
        thread = std::thread([this, &stop] {
            // The agent's replies (errors, pongs) are read away meanwhile.
            ws.async_read(buffer, [this](beast::error_code ec, std::size_t) { onRead(ec); });
            std::thread reading([this] { io.run(); });
            std::string text = R"({"type":"text","s":")";
            for (int i = 0; i < 2000; ++i) text += static_cast<char>('a' + i % 26);
            text += R"("})";
            const std::string drag = R"({"type":"move","x":3,"y":-2})";
            beast::error_code ec;
            while (!stop && !ec) {
                ws.write(net::buffer(text), ec);
                for (int i = 0; i < 50 && !stop && !ec; ++i) {
                    ws.write(net::buffer(drag), ec);
                    std::this_thread::sleep_for(std::chrono::milliseconds(4));
                }
                ++texts;
            }
            net::post(io, [this] {
                beast::error_code ignored;
                ws.next_layer().close(ignored);
            });
            reading.join();
        });
    }

    void onRead(beast::error_code ec) {
        if (ec) return;
        buffer.clear();
        ws.async_read(buffer, [this](beast::error_code e, std::size_t) { onRead(e); });
    }

    net::io_context io;
    websocket::stream<tcp::socket> ws;
    beast::flat_buffer buffer;
    std::thread thread;
    int texts = 0;
};

std::unique_ptr<lirvano::Input> benchInjector() {
    const char* which = std::getenv("LIRVANO_BENCH_INJECTOR");
    if (which && std::string(which) == "x11") return lirvano::newPlatformInput();
    return lirvano::newLogInput();
}

void runFeedToPhone(benchmark::State& state, std::size_t phones, lirvano::Input* input, int typists) {
    constexpr std::size_t packets = 500;  // 5 s of audio

    // Sessions the serving loop had not ended are destroyed with its io_context, and they
    // hold on to the auth: it goes after the io_context.
    auto auth = lirvano::NewAuth("123456");
    net::io_context serverIo(1);
    lirvano::Hub hub(serverIo.get_executor(), "PC-1", input != nullptr);
    lirvano::Injector injector(input);
    lirvano::Server server;
    server.sessions.hub = &hub;
    server.routes.auth = auth->get();
    server.sessions.input = &injector;
    auto listener = lirvano::listenTcp(serverIo, 0);
    const unsigned short port = listener->local_endpoint().port();
    std::thread serving([&] { lirvano::serveHttp(*listener, server); });

    net::io_context clientIo;
    std::vector<std::unique_ptr<benchPhone>> clients;
    for (std::size_t i = 0; i < phones; ++i) {
        clients.push_back(std::make_unique<benchPhone>(clientIo, packets));
        clients.back()->connect(port);
    }
    std::atomic<bool> stopTyping{false};
    std::vector<std::unique_ptr<typingPhone>> typing;
    for (int i = 0; i < typists; ++i) typing.push_back(std::make_unique<typingPhone>(port));
    for (auto& t : typing) t->start(stopTyping);
    const std::vector<std::int16_t> block(480 * 2, 0);
    hub.Feed(48000, std::span<const std::int16_t>(block.data(), 0));  // the hello goes out before timing
    for (auto& c : clients) c->readLoop();
    auto work = net::make_work_guard(clientIo);
    std::thread reading([&] { clientIo.run(); });

    feedAndMeasure(state, hub, serving, clients, packets, [&block] { return std::span<const std::int16_t>(block); });
    stopTyping = true;
    int texts = 0;
    for (auto& t : typing) {
        t->thread.join();
        texts += t->texts;
    }
    if (typists > 0) state.counters["texts"] = texts;

    work.reset();
    for (auto& c : clients) {
        net::post(clientIo, [&c] {
            beast::error_code ignored;
            c->ws.next_layer().close(ignored);
        });
    }
    reading.join();
    net::post(listener->get_executor(), [&] { listener->close(); });
    serving.join();
}

void BM_FeedToPhone(benchmark::State& state) {
    lirvano::setLogSink([](std::string_view) {});  // connect and disconnect lines
    runFeedToPhone(state, static_cast<std::size_t>(state.range(0)), nullptr, 0);
    lirvano::setLogSink(nullptr);
}

void BM_FeedToPhoneWhileTwoType(benchmark::State& state) {
    const lirvano::LogThread logThread;  // as in the agent: the logging injector's lines go through it
    const auto input = benchInjector();
    runFeedToPhone(state, static_cast<std::size_t>(state.range(0)), input.get(), 2);
}

BENCHMARK(BM_FeedToPhoneWhileTwoType)->Arg(16)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeedToPhone)->Arg(1)->Arg(16)->Arg(100)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
