// From Feed to the phone over WebRTC: the WebSocket fan-out bench's measure for the other
// transport. The phones are the host test's browsers (tests/rtc_test_phone.hpp), each
// checked, through its DTLS handshake and holding its SRTP keys before the timing starts;
// then the hub's packets go at the real cadence to the rtcHost on the network thread, which
// encodes each once and sends it to every phone under its own SRTP context. The phones read
// on a thread of their own and unprotect what they get. net_cpu_us is the network thread's
// CPU time per packet (the hub's hand-over, the encoding, every phone's SRTP and sendto,
// and loopback's receiving side that the kernel does in the sender's call); the latencies
// are over every (phone, packet) pair, in microseconds, as in ws_fanout_bench.cpp.
//
// BM_FeedToRtcPhone's second argument is the sound: 0 the digital silence the WebSocket bench sends (its
// cost does not depend on the samples; the encoder's does), 1 music (music_like.hpp).
// BM_FeedToRtcPhoneEncoder plays the music to 16 phones under other Opus complexities,
// with and without in-band FEC.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <pthread.h>
#endif

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>

#include "dtls_test_browser.hpp"
#include "hub/hub.hpp"
#include "music_like.hpp"
#include "phone/rtc_host.hpp"
#include "rtc/rtp.hpp"
#include "rtc_test_phone.hpp"
#include "system/log.hpp"
#include "thread_cpu.hpp"

namespace {

namespace net = boost::asio;
using udp = net::ip::udp;
using clock_type = std::chrono::steady_clock;
using namespace lirvano::rtc::testing;
using lirvano::bench::feedAndMeasure;

const net::ip::address loopback = net::ip::make_address("127.0.0.1");

struct rtcBenchPhone {
    rtcBenchPhone(net::io_context& io, std::size_t packets) : socket(io, udp::endpoint(loopback, 0)), arrivals(packets) {
        socket.non_blocking(true);
        phone.audio = phone.audioOverRtc = true;
    }

    // The packet's place in the run from its RTP timestamp: the first one the host sent
    // this phone carries the marker.
    void readLoop() {
        socket.async_receive(net::buffer(inbound), [this](boost::system::error_code ec, std::size_t n) {
            if (ec) return;
            const auto now = clock_type::now();
            bytes d(inbound.begin(), inbound.begin() + static_cast<std::ptrdiff_t>(n));
            if (lirvano::rtc::looksLikeRtpOrRtcp(d) && !lirvano::rtc::isRtcp(d) && srtp->unprotectRtp(d)) {
                if (const auto p = lirvano::rtc::readRtp(d)) {
                    if (p->header.marker) first = p->header.timestamp;
                    const std::uint32_t index = (p->header.timestamp - first.value_or(p->header.timestamp)) / 480;
                    if (first && index < arrivals.size()) arrivals[index] = now;
                    received.fetch_add(1, std::memory_order_release);
                }
            }
            readLoop();
        });
    }

    lirvano::client phone{"127.0.0.1"};
    udp::socket socket;
    std::unique_ptr<testBrowser> dtls;
    std::unique_ptr<srtpReceiver> srtp;
    answered agent;

    std::array<std::uint8_t, 2048> inbound{};
    std::optional<std::uint32_t> first;
    std::vector<clock_type::time_point> arrivals;
    std::atomic<std::size_t> received{0};
};

// Brings the phones to their track on one thread that runs the host between datagrams, as
// the host test does; the thread ends before the network thread takes the host over.
class connecting {
public:
    connecting(net::io_context& io, lirvano::rtcHost& host, std::uint16_t agentPort)
        : io(io), host(host), agentPort(agentPort) {}

    // Empty when the phone has its SRTP keys; else what went wrong.
    std::string connect(rtcBenchPhone& p) {
        p.dtls = std::make_unique<testBrowser>(
            browserIdentity(), std::vector<mbedtls_ssl_srtp_profile>{MBEDTLS_TLS_SRTP_AES128_CM_HMAC_SHA1_80});
        if (!p.dtls->ready()) return "the test browser";
        lirvano::Result<std::string> text = host.answer(p.phone, offerText(), loopback);
        if (!text) return text.error().message();
        p.agent = readAnswer(*text);
        if (!check(p, true)) return "no answer to the nominating check";
        for (int round = 0; round < 12 && !p.dtls->connected(); ++round) {
            const int step = p.dtls->step();
            if (step != 0 && step != MBEDTLS_ERR_SSL_WANT_READ) return "handshake " + std::to_string(step);
            while (!p.dtls->outgoing.empty()) {
                send(p, p.dtls->outgoing.front());
                p.dtls->outgoing.pop_front();
            }
            if (p.dtls->connected()) break;
            std::vector<bytes> flight;
            if (!check(p, false, &flight)) return "no answer to a check";
            for (bytes& d : flight)
                if (isDtls(d)) p.dtls->deliver(std::move(d));
        }
        const auto material = p.dtls->keyingMaterial();
        if (!p.dtls->connected() || !material) return "no handshake";
        p.srtp = std::make_unique<srtpReceiver>(*material, p.dtls->negotiatedProfile());
        return p.srtp->ready() ? "" : "no SRTP receiver";
    }

private:
    void send(rtcBenchPhone& p, const bytes& d) { p.socket.send_to(net::buffer(d), udp::endpoint(loopback, agentPort)); }

    // Sends a check and runs the host until its answer comes: the host reads its socket in
    // order, so what it sent before (a DTLS flight) is in `before` by then.
    bool check(rtcBenchPhone& p, bool nominate, std::vector<bytes>* before = nullptr) {
        lirvano::stun::transactionId id{};
        ++transactions;
        for (int i = 0; i < 4; ++i) id[i] = static_cast<std::uint8_t>(transactions >> (8 * i));
        send(p, checkBuilder::build(id, p.agent.ufrag + ":" + std::string(offeredUfrag), p.agent.pwd, nominate));
        for (int round = 0; round < 2000; ++round) {
            bytes d(2048);
            boost::system::error_code ec;
            const std::size_t n = p.socket.receive(net::buffer(d), 0, ec);
            if (ec) {
                io.run_for(std::chrono::milliseconds(1));
                continue;
            }
            d.resize(n);
            const auto m = lirvano::stun::readMessage(d);
            if (m && m->type == lirvano::stun::bindingSuccessType && m->transaction == id) return true;
            if (before) before->push_back(std::move(d));
        }
        return false;
    }

    net::io_context& io;
    lirvano::rtcHost& host;
    const std::uint16_t agentPort;
    std::uint32_t transactions = 0;
};

// 10 ms blocks of the sound, going round its two seconds.
class soundBlocks {
public:
    explicit soundBlocks(bool music) : pcm(music ? lirvano::bench::musicLike() : std::vector<std::int16_t>(960, 0)) {}
    std::span<const std::int16_t> next() {
        const std::span<const std::int16_t> block(pcm.data() + at, 960);
        at = at + 960 >= pcm.size() ? 0 : at + 960;
        return block;
    }

private:
    std::vector<std::int16_t> pcm;
    std::size_t at = 0;
};

// The peers' connect and disconnect lines are not the bench's.
struct quietLog {
    quietLog() { lirvano::setLogSink([](std::string_view) {}); }
    ~quietLog() { lirvano::setLogSink(nullptr); }
    quietLog(const quietLog&) = delete;
    quietLog& operator=(const quietLog&) = delete;
};

void runFeedToRtcPhone(benchmark::State& state, std::size_t phones, bool music, const lirvano::rtc::opusSettings& settings) {
    constexpr std::size_t packets = 500;  // 5 s of audio
    const quietLog quiet;
    if (!browserIdentity()) {
        state.SkipWithError("no browser identity");
        return;
    }

    net::io_context serverIo(1);
    udp::socket agentSocket(serverIo, udp::endpoint(loopback, 0));
    const std::uint16_t agentPort = agentSocket.local_endpoint().port();
    auto opened = lirvano::rtcHost::open(std::move(agentSocket), clock_type::now, settings);
    if (!opened) {
        state.SkipWithError(opened.error().message().c_str());
        return;
    }
    std::unique_ptr<lirvano::rtcHost> host = std::move(*opened);
    lirvano::Hub hub(serverIo.get_executor(), "PC-1", false);
    hub.TapPackets(host.get());

    net::io_context clientIo;
    std::vector<std::unique_ptr<rtcBenchPhone>> clients;
    for (std::size_t i = 0; i < phones; ++i) clients.push_back(std::make_unique<rtcBenchPhone>(clientIo, packets));
    std::string failed;
    std::thread([&] {
        host->start();
        connecting c(serverIo, *host, agentPort);
        for (auto& p : clients) {
            failed = c.connect(*p);
            if (!failed.empty()) return;
        }
    }).join();
    if (!failed.empty() || host->peerCount() != phones) {
        state.SkipWithError(("connecting: " + failed).c_str());
        return;
    }

    for (auto& c : clients) c->readLoop();
    auto clientWork = net::make_work_guard(clientIo);
    std::thread reading([&] { clientIo.run(); });
    serverIo.restart();
    auto serverWork = net::make_work_guard(serverIo);
    std::thread network([&] { serverIo.run(); });
#ifdef __linux__
    pthread_setname_np(network.native_handle(), "network");  // for perf's --comm
#endif

    soundBlocks sound(music);
    hub.Feed(48000, std::span<const std::int16_t>());  // the stream's start, before timing
    feedAndMeasure(state, hub, network, clients, packets, [&sound] { return sound.next(); });

    // The host goes on the main thread once the network thread has ended, then the phones.
    serverWork.reset();
    serverIo.stop();
    network.join();
    host.reset();
    clientWork.reset();
    for (auto& c : clients) {
        net::post(clientIo, [&c] {
            boost::system::error_code ignored;
            c->socket.close(ignored);
        });
    }
    reading.join();
}

void BM_FeedToRtcPhone(benchmark::State& state) {
    runFeedToRtcPhone(state, static_cast<std::size_t>(state.range(0)), state.range(1) != 0, {});
}

// 16 phones and the music under other encoder settings: what the encoding's share is.
void BM_FeedToRtcPhoneEncoder(benchmark::State& state) {
    lirvano::rtc::opusSettings settings;
    settings.complexity = static_cast<int>(state.range(0));
    settings.inbandFec = state.range(1) != 0;
    runFeedToRtcPhone(state, 16, true, settings);
}

BENCHMARK(BM_FeedToRtcPhoneEncoder)
    ->ArgNames({"complexity", "fec"})
    ->ArgsProduct({{5, 3, 1}, {1, 0}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeedToRtcPhone)
    ->ArgNames({"phones", "music"})
    ->ArgsProduct({{1, 16}, {0, 1}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
