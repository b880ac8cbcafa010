#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "serving_fixture.hpp"
#include "capture/stream_clock.hpp"

namespace lirvano {
namespace {

using namespace lirvano::testing;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using boost::system::error_code;

const std::string rfcKey = "dGhlIHNhbXBsZSBub25jZQ==";     // the example of RFC 6455
const std::string rfcAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

struct message {
    bool text = false;
    std::string data;
};

// A phone: a WebSocket client on its own io_context. Every wait is bounded.
class phone {
public:
    explicit phone(unsigned short port, const std::string& target = std::string("/ws?pin=") + rightPin,
                   bool v6 = false) {
        ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::ping) ++pings;
            if (kind == websocket::frame_type::pong) pongs.emplace_back(payload);
        });
        bool done = false;
        ws.next_layer().async_connect(loopback(port, v6), [&](error_code ec) {
            if (ec) {
                done = true;
                return;
            }
            ws.async_handshake("127.0.0.1:" + std::to_string(port), target, [&](error_code ec2) {
                open = !ec2;
                done = true;
            });
        });
        runUntil(io, [&] { return done; });
    }

    void send(const std::string& data, bool text = true) {
        ws.text(text);
        bool done = false;
        ws.async_write(net::buffer(data), [&](error_code, std::size_t) { done = true; });
        runUntil(io, [&] { return done; });
    }

    // The next message; nullopt when the link ends first (the error is kept).
    std::optional<message> read() {
        bool done = false;
        buffer.clear();
        ws.async_read(buffer, [&](error_code ec, std::size_t) {
            lastError = ec;
            done = true;
        });
        if (!runUntil(io, [&] { return done; }) || lastError) return std::nullopt;
        const auto bytes = buffer.cdata();
        return message{ws.got_text(), std::string(static_cast<const char*>(bytes.data()), bytes.size())};
    }

    // The next text message, skipping audio packets; a pong without the agent's time.
    std::optional<std::string> readText() {
        for (int i = 0; i < 1000; ++i) {
            auto m = read();
            if (!m) return std::nullopt;
            if (m->text) return withoutAgentTime(m->data);
        }
        return std::nullopt;
    }

    // A ping message answered: everything sent before it has been handled by the agent.
    std::optional<std::string> roundTrip(const std::string& t) {
        send(R"({"type":"ping","t":)" + t + "}");
        return readText();
    }

    void close(websocket::close_reason reason) {
        bool done = false;
        ws.async_close(reason, [&](error_code) { done = true; });
        runUntil(io, [&] { return done; });
    }

    net::io_context io;
    websocket::stream<tcp::socket> ws{io};
    beast::flat_buffer buffer;
    bool open = false;
    int pings = 0;
    std::vector<std::string> pongs;
    error_code lastError;
};

std::uint32_t sequenceOf(const std::string& packet) {
    const auto* b = reinterpret_cast<const unsigned char*>(packet.data());
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

std::string upgradeRequest(const std::string& method, const std::string& target, const std::string& headers) {
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

const std::string upgradeHeaders =
    "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " + rfcKey + "\r\n";
const std::string wsTarget = std::string("/ws?pin=") + rightPin;

// A client frame, masked with the zero key (so the payload goes as it is) unless told.
std::string frame(unsigned char firstByte, const std::string& payload, bool masked = true) {
    std::string f(1, static_cast<char>(firstByte));
    f += static_cast<char>((masked ? 0x80 : 0) | payload.size());
    if (masked) f += std::string(4, '\0');
    return f + payload;
}

std::string closePayload(unsigned code) {
    return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

class SessionTest : public servingFixture {
protected:
    // A raw connection switched to WebSocket, ready for hand-made frames.
    std::unique_ptr<rawConnection> upgraded() {
        auto c = std::make_unique<rawConnection>(port);
        c->send(upgradeRequest("GET", wsTarget, upgradeHeaders));
        EXPECT_EQ(c->upTo("\r\n\r\n").rfind("HTTP/1.1 101 ", 0), 0u);
        return c;
    }
};

TEST_F(SessionTest, RefusalsComeBeforeTheUpgradeWithTheirBodies) {
    startServing();
    const std::string version = "Sec-WebSocket-Version: 13\r\n", key = "Sec-WebSocket-Key: " + rfcKey + "\r\n";
    const std::string both = "Connection: Upgrade\r\nUpgrade: websocket\r\n";
    const struct {
        const char* what;
        std::string request;
        unsigned status;
        const char* body;
        bool versionHeader;
    } cases[] = {
        {"wrong PIN", upgradeRequest("GET", "/ws?pin=999999", upgradeHeaders), 401, "PIN salah\n", false},
        {"no PIN", upgradeRequest("GET", "/ws", upgradeHeaders), 401, "PIN salah\n", false},
        {"right PIN, no upgrade", upgradeRequest("GET", wsTarget, ""), 400, "Bad Request\n", true},
        {"no upgrade token", upgradeRequest("GET", wsTarget, "Connection: keep-alive\r\nUpgrade: websocket\r\n" + version + key),
         400, "Bad Request\n", true},
        {"other protocol", upgradeRequest("GET", wsTarget, "Connection: Upgrade\r\nUpgrade: h2c\r\n" + version + key), 400,
         "Bad Request\n", true},
        {"POST", upgradeRequest("POST", wsTarget, upgradeHeaders), 405, "Method Not Allowed\n", true},
        {"version 8", upgradeRequest("GET", wsTarget, both + "Sec-WebSocket-Version: 8\r\n" + key), 400, "Bad Request\n", true},
        {"other origin", upgradeRequest("GET", wsTarget, upgradeHeaders + "Origin: http://evil.example\r\n"), 403,
         "Forbidden\n", true},
        {"opaque origin", upgradeRequest("GET", wsTarget, upgradeHeaders + "Origin: null\r\n"), 403, "Forbidden\n", true},
        {"no key", upgradeRequest("GET", wsTarget, both + version), 400, "Bad Request\n", true},
        {"key of 15 bytes", upgradeRequest("GET", wsTarget, both + version + "Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAA\r\n"),
         400, "Bad Request\n", true},
        {"key not Base64", upgradeRequest("GET", wsTarget, both + version + "Sec-WebSocket-Key: !!!!!!!!!!!!!!!!!!!!!!==\r\n"),
         400, "Bad Request\n", true},
    };
    for (const auto& c : cases) {
        rawConnection conn(port);
        conn.send(c.request);
        const auto res = conn.response();
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->result_int(), c.status) << c.what;
        EXPECT_EQ(res->body(), c.body) << c.what;
        EXPECT_EQ((*res)[http::field::content_type], "text/plain; charset=utf-8") << c.what;
        EXPECT_EQ((*res)["X-Content-Type-Options"], "nosniff") << c.what;
        EXPECT_EQ(res->count("Sec-Websocket-Version"), c.versionHeader ? 1u : 0u) << c.what;
        if (c.versionHeader) {
            EXPECT_EQ((*res)["Sec-Websocket-Version"], "13") << c.what;
        }
    }
    EXPECT_EQ(record.count("HP terhubung"), 0);
}

TEST_F(SessionTest, ASwitchedConnectionIsAnsweredWithExactlyFourLines) {
    startServing();
    const std::string lenient[] = {
        upgradeHeaders,
        "Connection: keep-alive, Upgrade\r\nUpgrade: WebSocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " + rfcKey +
            "\r\nOrigin: http://127.0.0.1\r\n",
        "Connection: keep-alive\r\nConnection: upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 8, 13\r\n"
        "Sec-WebSocket-Key: " + rfcKey + "\r\nOrigin: HTTP://127.0.0.1\r\n",
    };
    for (const auto& headers : lenient) {
        rawConnection c(port);
        c.send(upgradeRequest("GET", wsTarget, headers));
        EXPECT_EQ(c.upTo("\r\n\r\n"),
                  "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: " + rfcAccept + "\r\n\r\n");
    }
}

TEST_F(SessionTest, BytesSentBehindTheRequestCloseTheConnectionWithoutAnswer) {
    startServing();
    rawConnection c(port);
    c.send(upgradeRequest("GET", wsTarget, upgradeHeaders) + frame(0x81, R"({"type":"ping"})"));
    EXPECT_EQ(c.rest(), "");
    EXPECT_TRUE(c.closedByPeer);
    EXPECT_EQ(record.count("HP terhubung"), 0);
}

TEST_F(SessionTest, ConnectAndDisconnectAreLoggedWithTheCounts) {
    startServing();
    {
        phone first(port);
        ASSERT_TRUE(first.open);
        ASSERT_GE(record.waitFor("HP terhubung: 127.0.0.1 (total 1)"), 0);
        phone second(port, wsTarget, true);
        ASSERT_TRUE(second.open);
        ASSERT_GE(record.waitFor("HP terhubung: ::1 (total 2)"), 0);
        second.close(websocket::close_code::normal);
        EXPECT_GE(record.waitFor("HP terputus: ::1 (sisa 1)"), 0);
    }
    EXPECT_GE(record.waitFor("HP terputus: 127.0.0.1 (sisa 0)"), 0);
}

TEST_F(SessionTest, HelloComesFirstOnceTheRateIsKnown) {
    hub.Feed(48000, frames(10));
    startServing();
    phone p(port);
    ASSERT_TRUE(p.open);
    const auto hello = p.read();
    ASSERT_TRUE(hello);
    EXPECT_TRUE(hello->text);
    EXPECT_EQ(hello->data,
              R"({"channels":2,"input":true,"name":"PC-1","proto":2,"rate":48000,"seq":0,"start":999999.792,"type":"hello","version":"0.2.0"})");
}

TEST_F(SessionTest, AudioOnMakesPacketsFlowAndAudioOffStopsThem) {
    startServing();
    phone p(port);
    ASSERT_TRUE(p.open);
    p.send(R"({"type":"audio","on":true})");
    ASSERT_EQ(p.roundTrip("1"), R"({"t":1,"type":"pong"})");
    hub.Feed(48000, frames(480 * 3));
    const auto hello = p.read();
    ASSERT_TRUE(hello);
    EXPECT_TRUE(hello->text);
    std::vector<std::uint32_t> sequence;
    for (int i = 0; i < 3; ++i) {
        const auto packet = p.read();
        ASSERT_TRUE(packet);
        EXPECT_FALSE(packet->text);
        EXPECT_EQ(packet->data.size(), 1924u);
        sequence.push_back(sequenceOf(packet->data));
    }
    EXPECT_EQ(sequence, (std::vector<std::uint32_t>{0, 1, 2}));

    p.send(R"({"type":"audio"})");
    ASSERT_EQ(p.roundTrip("2"), R"({"t":2,"type":"pong"})");
    hub.Feed(48000, frames(480 * 2));
    p.send(R"({"type":"ping","t":3})");
    const auto next = p.read();
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->text) << "no packet after audio off";
    EXPECT_EQ(withoutAgentTime(next->data), R"({"t":3,"type":"pong"})");
}

// The capture runs only while some phone wants audio: each session tells the demand when
// its phone switches audio on or off and when it goes.
TEST_F(SessionTest, TheDemandFollowsThePhonesThatWantAudio) {
    startServing();
    phone first(port);
    phone second(port);
    ASSERT_TRUE(first.open && second.open);
    EXPECT_FALSE(demand.wanted());
    first.send(R"({"type":"audio","on":true})");
    ASSERT_EQ(first.roundTrip("1"), R"({"t":1,"type":"pong"})");
    EXPECT_TRUE(demand.wanted());
    second.send(R"({"type":"audio","on":true})");
    ASSERT_EQ(second.roundTrip("2"), R"({"t":2,"type":"pong"})");
    first.send(R"({"type":"audio"})");
    ASSERT_EQ(first.roundTrip("3"), R"({"t":3,"type":"pong"})");
    EXPECT_TRUE(demand.wanted()) << "the second phone still wants audio";
    second.close(websocket::close_code::normal);
    ASSERT_GE(record.waitFor("HP terputus: 127.0.0.1 (sisa 1)"), 0);
    EXPECT_FALSE(demand.wanted());
    first.send(R"({"type":"audio","on":true})");
    ASSERT_EQ(first.roundTrip("4"), R"({"t":4,"type":"pong"})");
    EXPECT_TRUE(demand.wanted());
}

TEST_F(SessionTest, PingsAreAnsweredWithTheirTAndUnreadableMessagesIgnored) {
    input = &fakeInput;
    startServing();
    phone p(port);
    ASSERT_TRUE(p.open);
    EXPECT_EQ(p.roundTrip("1234.5"), R"({"t":1234.5,"type":"pong"})");
    EXPECT_EQ(p.roundTrip(R"({"a":[1, 2]})"), R"({"t":{"a":[1,2]},"type":"pong"})");
    p.send(R"({"type":"ping"})");
    EXPECT_EQ(p.readText(), R"({"t":null,"type":"pong"})");

    p.send(R"({"type":"ping","x":"1"})");  // unreadable: no pong
    p.send(R"({"type":"Ping"})");          // not a ping: input, which does not know it
    p.send("not json");
    p.send(R"({"type":"ping","t":9})", false);  // binary messages are ignored
    EXPECT_EQ(p.roundTrip("5"), R"({"t":5,"type":"pong"})");
    EXPECT_EQ(record.count("input "), 0) << "nothing reached the injector";
}

TEST_F(SessionTest, PongsCarryTheAgentsClockAndSyncReportsSetThePhonesNeed) {
    startServing();
    phone p(port);
    ASSERT_TRUE(p.open);
    const double before = steadyMillis(std::chrono::steady_clock::now());
    p.send(R"({"type":"ping","t":1})");
    const auto pong = p.read();
    const double after = steadyMillis(std::chrono::steady_clock::now());
    ASSERT_TRUE(pong);
    ASSERT_EQ(pong->data.rfind(R"({"now":)", 0), 0u) << pong->data;
    const double agentNow = std::stod(pong->data.substr(7));
    EXPECT_LE(before - 0.001, agentNow);
    EXPECT_LE(agentNow, after + 0.001);

    struct report {
        std::string text;
        std::string wantSync;  // the start of the "sync" message that follows; empty: none
    };
    const std::vector<report> reports{
        {R"({"type":"sync","need":240})", R"({"delay":245,)"},
        {R"({"type":"sync","need":99999})", R"({"delay":1500,)"},
        {R"({"type":"sync","need":-5})", ""},
        {R"({"type":"sync","need":120})", R"({"delay":125,)"},
        {R"({"type":"sync"})", ""},
    };
    for (const auto& r : reports) {
        p.send(r.text);
        ASSERT_TRUE(p.roundTrip("0"));  // the report has been handled
        hub.Feed(48000, frames(480 * Hub::syncEveryPackets));
        p.send(R"({"type":"ping","t":2})");
        auto next = p.readText();
        if (next && next->find(R"("type":"hello")") != std::string::npos) next = p.readText();
        ASSERT_TRUE(next);
        if (r.wantSync.empty()) {
            EXPECT_EQ(*next, R"({"t":2,"type":"pong"})") << r.text;
        } else {
            EXPECT_EQ(next->rfind(r.wantSync, 0), 0u) << r.text << " gave " << *next;
            EXPECT_EQ(p.readText(), R"({"t":2,"type":"pong"})");
        }
    }
}

TEST_F(SessionTest, MessagesUpToTheReadLimitAreAcceptedAndLongerOnesClose1009) {
    startServing();
    phone p(port);
    ASSERT_TRUE(p.open);
    const std::string head = R"({"type":"ping","t":")", tail = R"("})";
    const std::string atLimit = head + std::string(16384 - head.size() - tail.size(), 'a') + tail;
    ASSERT_EQ(atLimit.size(), 16384u);
    p.send(atLimit);
    const auto pong = p.readText();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->size(), 16384u - head.size() - tail.size() + 22u);

    p.send(head + std::string(16385 - head.size() - tail.size(), 'a') + tail);
    EXPECT_FALSE(p.read());
    EXPECT_EQ(p.ws.reason().code, 1009);
    EXPECT_GE(record.waitFor("HP terputus: 127.0.0.1 (sisa 0)"), 0);
}

TEST_F(SessionTest, InputErrorsAreReportedAtMostOncePerPeriod) {
    server.sessions.timings.errorReportEvery = std::chrono::hours(1);
    startServing();  // no injector: every input message is an error
    phone p(port);
    ASSERT_TRUE(p.open);
    p.send(R"({"type":"key","k":"KeyA","a":"t"})");
    p.send(R"({"type":"move","x":1,"y":1})");
    EXPECT_EQ(p.readText(), R"({"msg":"kontrol keyboard/mouse dimatikan di agent","type":"error"})");
    EXPECT_EQ(p.roundTrip("1"), R"({"t":1,"type":"pong"})") << "the second error was not reported";
    EXPECT_EQ(record.count("input dari 127.0.0.1: kontrol keyboard/mouse dimatikan di agent"), 1);
}

TEST_F(SessionTest, AnInputErrorAfterThePeriodIsReportedAgain) {
    server.sessions.timings.errorReportEvery = std::chrono::milliseconds(100);
    startServing();
    phone p(port);
    ASSERT_TRUE(p.open);
    for (int i = 0; i < 2; ++i) {
        p.send(R"({"type":"release"})");
        EXPECT_EQ(p.readText(), R"({"msg":"kontrol keyboard/mouse dimatikan di agent","type":"error"})");
        std::this_thread::sleep_for(150ms);
    }
    EXPECT_EQ(record.count("input dari 127.0.0.1: "), 2);
}

TEST_F(SessionTest, TheWriterPingsEveryPeriod) {
    server.sessions.timings.pingEvery = std::chrono::milliseconds(50);
    startServing();
    phone p(port);
    ASSERT_TRUE(p.open);
    bool ended = false;
    p.ws.async_read(p.buffer, [&](error_code, std::size_t) { ended = true; });
    EXPECT_TRUE(runUntil(p.io, [&] { return p.pings >= 3 || ended; }));
    EXPECT_GE(p.pings, 3);
    EXPECT_FALSE(ended);
}

TEST_F(SessionTest, PongsKeepAQuietPhoneConnected) {
    server.sessions.timings.pingEvery = std::chrono::milliseconds(100);
    server.sessions.timings.readTimeout = std::chrono::milliseconds(1500);
    startServing();
    phone p(port);
    ASSERT_TRUE(p.open);
    bool ended = false;
    p.ws.async_read(p.buffer, [&](error_code, std::size_t) { ended = true; });  // answers pings meanwhile
    runUntil(p.io, [&] { return ended; }, std::chrono::milliseconds(4000));
    EXPECT_FALSE(ended) << "dropped although it answered every ping";
    EXPECT_GE(p.pings, 10);
}

TEST_F(SessionTest, APhoneThatSendsNothingButPingsIsDropped) {
    server.sessions.timings.readTimeout = std::chrono::milliseconds(300);
    startServing();
    phone p(port);
    ASSERT_TRUE(p.open);
    for (int i = 0; i < 400 && record.count("HP terputus") == 0; ++i) {
        bool done = false;
        p.ws.async_ping({}, [&](error_code) { done = true; });
        runUntil(p.io, [&] { return done; });
        std::this_thread::sleep_for(25ms);
    }
    EXPECT_GE(record.waitFor("HP terputus: 127.0.0.1 (sisa 0)"), 0);
}

TEST_F(SessionTest, APhoneThatStopsReadingIsDroppedByTheWriteDeadline) {
    server.sessions.timings.writeTimeout = std::chrono::milliseconds(200);
    startServing();
    phone p(port);
    ASSERT_TRUE(p.open);
    p.send(R"({"type":"audio","on":true})");
    ASSERT_TRUE(p.roundTrip("0"));
    // From here on the phone reads nothing: the agent's socket buffers fill, a write stalls
    // and its deadline ends the session.
    const auto packet = frames(480);
    for (int i = 0; i < 40000 && record.count("HP terputus") == 0; ++i) {
        hub.Feed(48000, packet);
        if (i % 64 == 63) std::this_thread::sleep_for(1ms);  // let the writer drain the queue
    }
    EXPECT_GE(record.waitFor("HP terputus: 127.0.0.1 (sisa 0)"), 0);
}

// A stream's own reply to a phone that reads nothing is bounded too: its pongs stall once
// the socket is full, and their deadline ends the session although the phone keeps sending.
TEST_F(SessionTest, APhoneThatStopsReadingIsDroppedByTheReplyDeadline) {
    server.sessions.timings.controlReplyTimeout = std::chrono::milliseconds(200);
    server.sessions.timings.readTimeout = std::chrono::hours(1);
    server.sessions.timings.writeTimeout = std::chrono::hours(1);
    server.sessions.timings.pingEvery = std::chrono::hours(1);
    startServing();
    auto conn = upgraded();
    std::string pings;
    for (int i = 0; i < 50; ++i) pings += frame(0x89, std::string(125, 'p'));
    for (int i = 0; i < 20000 && record.count("HP terputus") == 0; ++i) {
        if (!conn->send(pings)) break;
    }
    EXPECT_GE(record.waitFor("HP terputus: 127.0.0.1 (sisa 0)"), 0);
}

// The stream's pongs go out between the writer's audio frames, whole: the phone reads every
// packet in order and every pong with its payload.
TEST_F(SessionTest, PongsFitBetweenAudioFramesWhileTheQueueIsBusy) {
    startServing();
    phone p(port);
    ASSERT_TRUE(p.open);
    p.send(R"({"type":"audio","on":true})");
    ASSERT_EQ(p.roundTrip("0"), R"({"t":0,"type":"pong"})");
    constexpr int rounds = 10, pingsPerRound = 3, burst = 60;  // a burst within the queue's 64
    std::vector<std::string> sentPings;
    std::vector<std::uint32_t> sequence;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < pingsPerRound; ++i) {
            sentPings.push_back("r" + std::to_string(round) + "p" + std::to_string(i));
            bool done = false;
            p.ws.async_ping(websocket::ping_data(beast::string_view(sentPings.back())), [&](error_code) { done = true; });
            ASSERT_TRUE(runUntil(p.io, [&] { return done; }));
        }
        hub.Feed(48000, frames(480 * burst));
        while (sequence.size() < static_cast<std::size_t>((round + 1) * burst)) {
            const auto m = p.read();
            ASSERT_TRUE(m) << p.lastError.message();
            if (m->text) continue;  // the hello
            ASSERT_EQ(m->data.size(), 1924u);
            sequence.push_back(sequenceOf(m->data));
        }
    }
    ASSERT_EQ(p.roundTrip("1"), R"({"t":1,"type":"pong"})");  // every pong is in by now
    EXPECT_EQ(p.pongs, sentPings);
    for (std::size_t i = 0; i < sequence.size(); ++i) ASSERT_EQ(sequence[i], i);
}

// A phone that closes while audio is on its way gets its close answered behind the frames
// already going out, and the session ends.
TEST_F(SessionTest, AClosingPhoneIsAnsweredBehindTheAudioOnItsWay) {
    startServing();
    phone p(port);
    ASSERT_TRUE(p.open);
    p.send(R"({"type":"audio","on":true})");
    ASSERT_EQ(p.roundTrip("0"), R"({"t":0,"type":"pong"})");
    hub.Feed(48000, frames(480 * 60));
    bool closed = false;
    error_code closeError;
    p.ws.async_close(websocket::close_code::going_away, [&](error_code ec) {
        closeError = ec;
        closed = true;
    });
    ASSERT_TRUE(runUntil(p.io, [&] { return closed; }));
    EXPECT_FALSE(closeError) << closeError.message();
    EXPECT_EQ(p.ws.reason().code, websocket::close_code::going_away);
    EXPECT_GE(record.waitFor("HP terputus: 127.0.0.1 (sisa 0)"), 0);
}

TEST_F(SessionTest, PingsOfThePhoneAreAnsweredWithTheirPayload) {
    startServing();
    phone p(port);
    ASSERT_TRUE(p.open);
    bool ended = false;
    p.ws.async_read(p.buffer, [&](error_code, std::size_t) { ended = true; });
    p.ws.async_ping("abc", [](error_code) {});
    EXPECT_TRUE(runUntil(p.io, [&] { return !p.pongs.empty(); }));
    ASSERT_EQ(p.pongs.size(), 1u);
    EXPECT_EQ(p.pongs[0], "abc");
}

TEST_F(SessionTest, HeldInputIsReleasedBeforeTheDisconnectIsLogged) {
    fakeInput.failing = {"Button 1 up"};
    input = &fakeInput;
    startServing();
    phone p(port);
    ASSERT_TRUE(p.open);
    p.send(R"({"type":"key","k":"ShiftLeft","a":"d"})");
    p.send(R"({"type":"key","k":"KeyA","a":"t"})");
    p.send(R"({"type":"btn","b":"right","a":"d"})");
    ASSERT_EQ(p.roundTrip("1"), R"({"t":1,"type":"pong"})");
    p.close(websocket::close_code::normal);
    const int gone = record.waitFor("HP terputus: 127.0.0.1 (sisa 0)");
    ASSERT_GE(gone, 0);
    const auto events = record.all();
    const auto position = [&](const std::string& part) {
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (events[i].find(part) != std::string::npos) return static_cast<int>(i);
        }
        return -1;
    };
    EXPECT_GE(position("input Key 160 up"), 0);
    EXPECT_LT(position("input Key 160 up"), gone);
    EXPECT_GE(position("input Button 1 up"), 0);
    EXPECT_LT(position("input Button 1 up"), gone);
    EXPECT_EQ(record.count("input Key 65 up"), 0) << "a tapped key is not held";
    const int failure = position("melepas tombol yang ditahan 127.0.0.1: gagal: Button 1 up");
    EXPECT_GE(failure, 0);
    EXPECT_LT(failure, gone);
}

TEST_F(SessionTest, ClosingCodesAreEchoedWithoutReason) {
    startServing();
    const struct {
        std::string payload;
        std::string answer;
    } cases[] = {
        {closePayload(1000) + "bye", closePayload(1000)},
        {closePayload(1001), closePayload(1001)},
        {closePayload(3000), closePayload(3000)},
        {closePayload(4999), closePayload(4999)},
        {"", closePayload(1000)},  // the layer answers a close without a code with 1000
        {closePayload(1005), closePayload(1002)},  // reserved codes are a protocol error
        {closePayload(1004), closePayload(1002)},
        {closePayload(999), closePayload(1002)},
        {closePayload(1000) + "\xff", closePayload(1002)},  // reason not UTF-8
    };
    for (const auto& c : cases) {
        auto conn = upgraded();
        conn->send(frame(0x88, c.payload));
        EXPECT_EQ(conn->rest(), frame(0x88, c.answer, false)) << c.payload.size();
        EXPECT_TRUE(conn->closedByPeer);
    }
}

TEST_F(SessionTest, ProtocolErrorsClose1002) {
    startServing();
    const std::string bad[] = {
        frame(0x81, "{}", false),              // not masked
        frame(0xC1, "{}"),                      // RSV1
        frame(0xA1, "{}"),                      // RSV2
        frame(0x83, "{}"),                      // reserved opcode
        frame(0x80, "{}"),                      // continuation of nothing
        frame(0x01, "{") + frame(0x81, "}"),  // a new message before the first ended
        frame(0x09, "x"),                       // fragmented ping
    };
    for (const auto& frames : bad) {
        auto conn = upgraded();
        conn->send(frames);
        EXPECT_EQ(conn->rest(), frame(0x88, closePayload(1002), false));
    }
}

TEST_F(SessionTest, APhoneThatVanishesDoesNotHurtTheOthers) {
    startServing();
    phone leaving(port), staying(port);
    ASSERT_TRUE(leaving.open && staying.open);
    for (phone* p : {&leaving, &staying}) {
        p->send(R"({"type":"audio","on":true})");
        ASSERT_TRUE(p->roundTrip("0"));
    }
    leaving.ws.next_layer().set_option(net::socket_base::linger(true, 0));
    leaving.ws.next_layer().close();  // a reset, no close frame
    ASSERT_GE(record.waitFor("HP terputus: 127.0.0.1 (sisa 1)"), 0);

    hub.Feed(48000, frames(480 * 4));
    ASSERT_TRUE(staying.readText());  // hello
    std::vector<std::uint32_t> sequence;
    for (int i = 0; i < 4; ++i) {
        const auto packet = staying.read();
        ASSERT_TRUE(packet);
        sequence.push_back(sequenceOf(packet->data));
    }
    EXPECT_EQ(sequence, (std::vector<std::uint32_t>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace lirvano
