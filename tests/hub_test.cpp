#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "hub/hub.hpp"

namespace lirvano {
namespace {

std::vector<std::int16_t> frames(std::size_t count, std::int16_t first = 0) {
    std::vector<std::int16_t> samples;
    for (std::size_t i = 0; i < count; ++i) {
        samples.push_back(static_cast<std::int16_t>(first + 2 * i));
        samples.push_back(static_cast<std::int16_t>(first + 2 * i + 1));
    }
    return samples;
}

class HubTest : public ::testing::Test {
protected:
    std::unique_ptr<client> newClient(bool audio, std::size_t queueSize = clientQueueSize) {
        auto c = std::make_unique<client>("10.0.0.9", queueSize);
        c->audio = audio;
        return c;
    }

    // Takes everything queued for c, in order, once the network side has run what Feed
    // handed it.
    std::vector<outMsg> drain(client& c) {
        io.restart();
        io.poll();
        std::vector<outMsg> got;
        while (std::optional<outMsg> next = c.takeNext()) got.push_back(std::move(*next));
        return got;
    }

    static std::uint32_t sequenceOf(const outMsg& m) {
        const auto* b = reinterpret_cast<const unsigned char*>(m.data->data());
        return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    }

    // Text messages of one type, in order.
    static std::vector<std::string> textsOfType(const std::vector<outMsg>& got, const std::string& type) {
        std::vector<std::string> texts;
        for (const auto& m : got) {
            if (m.text && m.data->find("\"type\":\"" + type + "\"") != std::string::npos) texts.push_back(*m.data);
        }
        return texts;
    }

    // Feeds packets whole packets of 48 kHz audio, 10 ms apart on the hub's clock.
    void feedPackets(int packets) {
        for (int i = 0; i < packets; ++i) {
            at += std::chrono::milliseconds(10);
            hub.Feed(48000, frames(480));
        }
    }

    boost::asio::io_context io;  // the network side's
    Hub::clock::time_point at{std::chrono::seconds(1000)};  // when blocks arrive
    Hub hub{io.get_executor(), "PC-1", true, 0, [this] { return at; }};
};

TEST_F(HubTest, PhoneAddressesAreTheRegisteredOnesSorted) {
    EXPECT_TRUE(hub.PhoneAddresses().empty());
    client b("192.168.1.9");
    client a("192.168.1.7");
    client again("192.168.1.9");
    hub.Add(b);
    hub.Add(a);
    hub.Add(again);
    EXPECT_EQ(hub.PhoneAddresses(), (std::vector<std::string>{"192.168.1.7", "192.168.1.9", "192.168.1.9"}));
    hub.Remove(b);
    EXPECT_EQ(hub.PhoneAddresses(), (std::vector<std::string>{"192.168.1.7", "192.168.1.9"}));
    hub.Remove(a);
    hub.Remove(again);
    EXPECT_TRUE(hub.PhoneAddresses().empty());
}

TEST_F(HubTest, HelloBytesAreSortedJson) {
    auto c = newClient(false);
    hub.Add(*c);
    hub.Feed(48000, frames(1));
    auto got = drain(*c);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].text);
    EXPECT_EQ(*got[0].data,
              R"({"channels":2,"input":true,"name":"PC-1","proto":2,"rate":48000,"seq":0,"start":999999.979,"type":"hello","version":"0.2.0"})");
}

TEST_F(HubTest, HelloEscapesHostNameForHtmlAndInvalidUtf8) {
    Hub odd(io.get_executor(), "a<b>&c\xff\xe2\x80\xa8", false);
    auto c = newClient(false);
    odd.Add(*c);
    odd.Feed(44100, frames(1));
    auto got = drain(*c);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].data->find(R"("name":"a\u003cb\u003e\u0026c\ufffd\u2028")"), std::string::npos) << *got[0].data;
    EXPECT_NE(got[0].data->find(R"("input":false)"), std::string::npos);
}

TEST_F(HubTest, FramesWholePacketsAndKeepsTheRest) {
    auto c = newClient(true);
    hub.Add(*c);
    hub.Feed(48000, frames(1000));
    auto got = drain(*c);
    ASSERT_EQ(got.size(), 3u);  // hello + two packets, 40 frames pending
    EXPECT_EQ(got[1].data->size(), 1924u);
    EXPECT_EQ(sequenceOf(got[1]), 0u);
    EXPECT_EQ(sequenceOf(got[2]), 1u);
    // Samples are written little-endian right behind the sequence number.
    const auto* b = reinterpret_cast<const unsigned char*>(got[2].data->data());
    EXPECT_EQ(b[4] | (b[5] << 8), 960);  // first sample of frame 480
    hub.Feed(48000, frames(440));
    got = drain(*c);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(sequenceOf(got[0]), 2u);
    EXPECT_EQ(std::string(got[0].data->substr(0, 4)), std::string("\x02\x00\x00\x00", 4));
}

TEST_F(HubTest, PacketSizesFollowTheRate) {
    const struct { int rate; std::size_t bytes; } table[] = {
        {48000, 1924}, {44100, 1768}, {96000, 3844}, {22050, 4 + 220 * 4}};
    for (const auto& row : table) {
        Hub h(io.get_executor(), "x", false);
        auto c = newClient(true);
        h.Add(*c);
        h.Feed(row.rate, frames(static_cast<std::size_t>(row.rate / 100)));
        auto got = drain(*c);
        ASSERT_EQ(got.size(), 2u) << row.rate;
        EXPECT_EQ(got[1].data->size(), row.bytes) << row.rate;
    }
}

TEST_F(HubTest, SequenceWrapsAroundAndRunsWithoutPhones) {
    Hub nearWrap{io.get_executor(), "PC-1", true, 4294967295u};
    nearWrap.Feed(48000, frames(480));  // nobody registered: the packet still takes a number
    io.poll();                          // and reaches nobody
    auto c = newClient(true);
    nearWrap.Add(*c);
    nearWrap.Feed(48000, frames(480));
    auto got = drain(*c);
    ASSERT_EQ(got.size(), 2u);  // hello from Add, then the packet
    EXPECT_EQ(sequenceOf(got[1]), 0u);
}

TEST_F(HubTest, HelloOnlyOnceRateKnownAndPacketsOnlyWithAudio) {
    auto early = newClient(false);
    EXPECT_EQ(hub.Add(*early), 1u);
    EXPECT_TRUE(drain(*early).empty());
    hub.Feed(48000, frames(480));
    auto got = drain(*early);
    ASSERT_EQ(got.size(), 1u);  // hello, no packet: audio off
    EXPECT_TRUE(got[0].text);

    auto late = newClient(false);
    EXPECT_EQ(hub.Add(*late), 2u);
    got = drain(*late);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].text);
    late->audio = true;
    hub.Feed(48000, frames(480));
    EXPECT_EQ(drain(*late).size(), 1u);
    EXPECT_TRUE(drain(*early).empty());
}

TEST_F(HubTest, RateChangeDropsPendingAndGreetsEveryone) {
    auto listener = newClient(true);
    auto silent = newClient(false);
    hub.Add(*listener);
    hub.Add(*silent);
    hub.Feed(48000, frames(480 + 300));
    drain(*listener);
    drain(*silent);
    hub.Feed(44100, frames(441));
    auto got = drain(*listener);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[0].data->find("\"rate\":44100"), std::string::npos);
    EXPECT_EQ(got[1].data->size(), 1768u);
    EXPECT_EQ(sequenceOf(got[1]), 1u);
    const auto* b = reinterpret_cast<const unsigned char*>(got[1].data->data());
    EXPECT_EQ(b[4] | (b[5] << 8), 0);  // the packet starts with the new block, not the old 300 frames
    EXPECT_EQ(drain(*silent).size(), 1u);  // hello reaches a phone without audio too
}

// The WebRTC side sees every packet once, with the bytes the WebSocket phones get; a phone
// that hears the audio over WebRTC gets none over the WebSocket, but still its hello.
TEST_F(HubTest, PacketsGoToTheTapAndNotToPhonesThatHearThemOverWebRtc) {
    struct recordingTap final : audioTap {
        std::vector<std::string> packets;
        std::vector<int> rates;
        void audioPacket(std::string_view packet, int rate) override {
            packets.emplace_back(packet);
            rates.push_back(rate);
        }
    } tap;
    boost::asio::io_context tappedIo;
    Hub tapped{tappedIo.get_executor(), "PC-1", true, 7, [this] { return at; }};
    tapped.TapPackets(&tap);
    auto overSocket = newClient(true);
    auto overRtc = newClient(true);
    overRtc->audioOverRtc = true;
    tapped.Add(*overSocket);
    tapped.Add(*overRtc);

    tapped.Feed(48000, frames(960));
    tappedIo.poll();
    std::vector<outMsg> socketGot, rtcGot;
    while (auto m = overSocket->takeNext()) socketGot.push_back(std::move(*m));
    while (auto m = overRtc->takeNext()) rtcGot.push_back(std::move(*m));

    ASSERT_EQ(socketGot.size(), 3u);  // hello and two packets
    ASSERT_EQ(rtcGot.size(), 1u);     // the hello alone
    EXPECT_NE(rtcGot[0].data->find("\"rtc\":true"), std::string::npos) << *rtcGot[0].data;
    ASSERT_EQ(tap.packets.size(), 2u);
    EXPECT_EQ(tap.packets[0], *socketGot[1].data);
    EXPECT_EQ(sequenceOf(socketGot[2]), 8u);
    EXPECT_EQ(tap.packets[1], *socketGot[2].data);

    // Each packet comes with the rate it was framed at.
    tapped.Feed(44100, frames(882));
    tappedIo.restart();
    tappedIo.poll();
    ASSERT_EQ(tap.packets.size(), 4u);
    EXPECT_EQ(tap.rates, (std::vector<int>{48000, 48000, 44100, 44100}));
    EXPECT_EQ(tap.packets[3].size(), 4u + 441 * 4);
}

TEST_F(HubTest, FullQueueDropsForThatPhoneOnly) {
    auto slow = newClient(true, 2);
    auto prompt = newClient(true);
    hub.Add(*slow);
    hub.Add(*prompt);
    hub.Feed(48000, frames(480 * 3));
    auto slowGot = drain(*slow);
    auto promptGot = drain(*prompt);
    ASSERT_EQ(slowGot.size(), 2u);  // hello and packet 0; packets 1 and 2 dropped
    EXPECT_EQ(sequenceOf(slowGot[1]), 0u);
    ASSERT_EQ(promptGot.size(), 4u);
    EXPECT_EQ(sequenceOf(promptGot[3]), 2u);
    hub.Feed(48000, frames(480));
    slowGot = drain(*slow);
    ASSERT_EQ(slowGot.size(), 1u);
    EXPECT_EQ(sequenceOf(slowGot[0]), 3u);  // the phone sees a gap
}

TEST_F(HubTest, OnePacketBufferIsSharedByAllPhones) {
    auto a = newClient(true);
    auto b = newClient(true);
    hub.Add(*a);
    hub.Add(*b);
    hub.Feed(48000, frames(480));
    auto gotA = drain(*a);
    auto gotB = drain(*b);
    ASSERT_EQ(gotA.size(), 2u);
    ASSERT_EQ(gotB.size(), 2u);
    EXPECT_EQ(gotA[1].data.get(), gotB[1].data.get());
}

TEST_F(HubTest, RemoveGivesTheCountAndIgnoresStrangers) {
    auto a = newClient(true);
    auto stranger = newClient(true);
    hub.Add(*a);
    EXPECT_EQ(hub.Remove(*stranger), 1u);
    EXPECT_EQ(hub.Remove(*a), 0u);
    hub.Feed(48000, frames(480));
    EXPECT_TRUE(drain(*a).empty());
}

TEST_F(HubTest, RatesBelowOneHundredFormNoPacketsAndKeepNothing) {
    auto c = newClient(true);
    hub.Add(*c);
    hub.Feed(50, frames(1000));
    auto got = drain(*c);
    ASSERT_EQ(got.size(), 1u);  // the hello for the new rate only
    hub.Feed(48000, frames(480));
    got = drain(*c);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(sequenceOf(got[1]), 0u);
}

TEST_F(HubTest, HelloTellsWhenTheStreamsFirstPacketWasCaptured) {
    Hub wrapping{io.get_executor(), "PC-1", true, 4294967290u, [this] { return at; }};
    auto early = newClient(true);
    wrapping.Add(*early);
    wrapping.Feed(48000, frames(1000));  // its last frame arrives at 1000 s: the first at 20.8 ms before
    EXPECT_NE(textsOfType(drain(*early), "hello").at(0).find(R"("seq":4294967290,"start":999979.167,)"),
              std::string::npos);

    for (int i = 0; i < 10; ++i) {  // past the wrap of the sequence numbers
        at += std::chrono::milliseconds(10);
        wrapping.Feed(48000, frames(480));
    }
    auto late = newClient(true);
    wrapping.Add(*late);
    EXPECT_NE(textsOfType(drain(*late), "hello").at(0).find(R"("seq":4294967290,"start":999979.167,)"),
              std::string::npos)
        << "a phone that joins later learns the same start";

    wrapping.Feed(44100, frames(441));  // a new stream
    EXPECT_NE(textsOfType(drain(*late), "hello").at(0).find(R"("seq":6,"start":1000090.000,)"), std::string::npos);

    Hub slow(io.get_executor(), "x", false, 0, [this] { return at; });
    auto c = newClient(false);
    slow.Add(*c);
    slow.Feed(50, frames(10));  // no packet can form: no capture times
    EXPECT_EQ(textsOfType(drain(*c), "hello").at(0).find("start"), std::string::npos);
}

// A source that waits for a phone tells its rate with an empty block: that hello carries
// no capture time, and the first real block's hello does. A hole in the capture (the source
// slept) takes the capture times afresh, and a hello tells them again; packets that come on
// time make none.
TEST_F(HubTest, HelloGoesAgainWhenTheCaptureTimesAreKnownAndAfterAHole) {
    auto c = newClient(false);
    hub.Add(*c);
    hub.Feed(48000, {});
    auto hellos = textsOfType(drain(*c), "hello");
    ASSERT_EQ(hellos.size(), 1u);
    EXPECT_EQ(hellos[0].find("start"), std::string::npos) << hellos[0];

    at += std::chrono::seconds(5);  // the first phone asks for audio
    hub.Feed(48000, frames(480));
    hellos = textsOfType(drain(*c), "hello");
    ASSERT_EQ(hellos.size(), 1u);
    EXPECT_NE(hellos[0].find(R"("seq":0,"start":1004990.000,)"), std::string::npos) << hellos[0];

    feedPackets(5);
    EXPECT_TRUE(textsOfType(drain(*c), "hello").empty());

    at += std::chrono::seconds(3);  // the source slept
    hub.Feed(48000, frames(480));
    hellos = textsOfType(drain(*c), "hello");
    ASSERT_EQ(hellos.size(), 1u);
    EXPECT_NE(hellos[0].find(R"("seq":0,"start":1007980.000,)"), std::string::npos)
        << "packet 6 was captured 10 ms before 1008.05 s, 60 ms after the first: " << hellos[0];
}

TEST_F(HubTest, SyncGoesOnlyToPhonesInStepWithTheLargestDelayAnyOfThemNeeds) {
    auto plain = newClient(true);
    auto nearby = newClient(true);
    auto distant = newClient(false);
    hub.Add(*plain);
    hub.Add(*nearby);
    hub.Add(*distant);
    feedPackets(Hub::syncEveryPackets);
    for (auto* c : {plain.get(), nearby.get(), distant.get()}) EXPECT_TRUE(textsOfType(drain(*c), "sync").empty());

    nearby->syncNeedMs = 120;
    distant->syncNeedMs = 200;
    feedPackets(Hub::syncEveryPackets - 1);
    EXPECT_TRUE(textsOfType(drain(*nearby), "sync").empty()) << "once a second only";
    feedPackets(1);
    // The largest need with 5 ms of headroom; the newest packet (seq 199) was captured
    // 10 ms before its block arrived at 1002 s.
    const std::string want = R"({"delay":205,"seq":199,"start":1001990.000,"type":"sync"})";
    EXPECT_EQ(textsOfType(drain(*nearby), "sync"), std::vector<std::string>{want});
    EXPECT_EQ(textsOfType(drain(*distant), "sync"), std::vector<std::string>{want}) << "whatever its audio flag";
    EXPECT_TRUE(textsOfType(drain(*plain), "sync").empty()) << "a phone not in step gets nothing new";
}

TEST_F(HubTest, TheCommonDelayRisesAtOnceWithHeadroomAndFallsByFiveMsASecondToIt) {
    auto a = newClient(false);  // no packets: a second of them would fill the queue
    auto b = newClient(false);
    hub.Add(*a);
    hub.Add(*b);
    struct step {
        int needA, needB;
        std::vector<int> delays;  // of the "sync" messages, one a second
    };
    const std::vector<step> steps{
        {100, 300, {305}},
        {100, 290, {300, 295, 295}},
        {450, 0, {455}},
        {441, 0, {450, 446, 446}},
        {446, 0, {446}},  // the need met without headroom: no step down
        {447, 0, {452}},
        {5000, 0, {maxSyncDelayMs}},
    };
    for (const auto& s : steps) {
        a->syncNeedMs = s.needA;
        b->syncNeedMs = s.needB;
        for (const int want : s.delays) {
            feedPackets(Hub::syncEveryPackets);
            const auto got = textsOfType(drain(*a), "sync");
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].rfind(R"({"delay":)" + std::to_string(want) + ",", 0), 0u) << got[0];
        }
    }
    hub.Remove(*b);
    a->syncNeedMs = 0;
    feedPackets(Hub::syncEveryPackets);
    EXPECT_TRUE(textsOfType(drain(*a), "sync").empty());
    a->syncNeedMs = 80;
    feedPackets(Hub::syncEveryPackets);
    const auto got = textsOfType(drain(*a), "sync");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rfind(R"({"delay":85,)", 0), 0u) << "nobody in step: the delay starts afresh";
}

TEST_F(HubTest, EachPacketCrossesToTheNetworkSideOnceWhateverThePhones) {
    std::vector<std::unique_ptr<client>> phones;
    for (int i = 0; i < 16; ++i) {
        phones.push_back(newClient(true));
        hub.Add(*phones.back());
    }
    hub.Feed(48000, frames(480));
    EXPECT_EQ(io.poll(), 1u);  // the hello and the packet, with one wake-up
    hub.Feed(48000, frames(480 * 3));
    io.restart();
    EXPECT_EQ(io.poll(), 1u);  // three packets, one wake-up
    for (auto& p : phones) EXPECT_EQ(drain(*p).size(), 5u);
}

TEST_F(HubTest, APhoneRegisteredWhileAPacketCrossesGetsTheHelloFirst) {
    hub.Feed(48000, frames(480));  // handed over, not yet offered
    auto c = newClient(true);
    hub.Add(*c);
    const auto got = drain(*c);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].text);
    EXPECT_FALSE(got[1].text);
}

TEST_F(HubTest, PacketsPastTheCrossingLimitAreDroppedUntilTheNetworkSideCatchesUp) {
    auto c = newClient(true, 1024);
    hub.Add(*c);
    hub.Feed(48000, frames(480 * 200));  // the network side takes nothing meanwhile
    auto got = drain(*c);
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(got[0].text);
    // The hello and the sync after packet 99 took an entry each; the rest went to packets,
    // the first ones, without a gap.
    ASSERT_EQ(got.size(), 1 + Hub::crossingLimit - 2);
    for (std::size_t i = 1; i < got.size(); ++i) {
        ASSERT_FALSE(got[i].text) << i;
        EXPECT_EQ(sequenceOf(got[i]), i - 1);
    }
    hub.Feed(48000, frames(480));
    got = drain(*c);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(sequenceOf(got[0]), 200u) << "the dropped packets kept their numbers: the phone sees a gap";
}

TEST_F(HubTest, AHelloThatFindsTheRingFullWaitsForRoomAndGoesBeforeAnyPacket) {
    auto c = newClient(true, 1024);
    hub.Add(*c);
    hub.Feed(48000, frames(480 * 200));  // fills the ring
    hub.Feed(44100, frames(441 * 3));    // a new stream: its hello finds no room
    auto got = drain(*c);
    EXPECT_EQ(textsOfType(got, "hello").size(), 1u) << "only the first stream's";
    for (const outMsg& m : got) {
        if (!m.text) {
            EXPECT_EQ(m.data->size(), 1924u) << "no packet of the new stream before its hello";
        }
    }
    hub.Feed(44100, frames(441));
    got = drain(*c);
    ASSERT_EQ(got.size(), 2u);
    ASSERT_TRUE(got[0].text);
    EXPECT_NE(got[0].data->find(R"("rate":44100,"seq":200,)"), std::string::npos) << *got[0].data;
    EXPECT_FALSE(got[1].text);
    EXPECT_EQ(got[1].data->size(), 1768u);
    EXPECT_EQ(sequenceOf(got[1]), 203u) << "the packets made while the hello waited were dropped";
}

#if LIRVANO_OWNER_CHECKS
TEST(HubOwnerDeathTest, TheNetworkSideTouchedFromASecondLiveThreadEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* what;
        void (*fromAnotherThread)(boost::asio::io_context&, Hub&, client&);
    } table[] = {
        {"registry", [](boost::asio::io_context&, Hub& hub, client& phone) { hub.Remove(phone); }},
        {"writer", [](boost::asio::io_context&, Hub&, client& phone) { phone.takeNext(); }},
        {"crossings", [](boost::asio::io_context& io, Hub& hub, client&) {
             hub.Feed(48000, frames(480));
             io.restart();
             io.poll();
         }},
    };
    for (const auto& row : table) {
        EXPECT_DEATH(
            {
                boost::asio::io_context io;
                Hub hub(io.get_executor(), "PC-1", true);
                client phone("10.0.0.2");
                hub.Add(phone);  // this thread is the network side from now on
                hub.Feed(48000, frames(480));
                io.poll();
                std::thread([&] { row.fromAnotherThread(io, hub, phone); }).join();
            },
            "thread other than its owner")
            << row.what;
    }
}
#endif

// The network side's executor, whose first `failures` posts run out of memory.
struct failingExecutor {
    boost::asio::io_context* io;
    int* failures;

    boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept { return *io; }
    static constexpr boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) noexcept {
        return boost::asio::execution::blocking.never;
    }
    failingExecutor require(boost::asio::execution::blocking_t::never_t) const { return *this; }
    template <class F>
    void execute(F&& f) const {
        if (*failures > 0) {
            --*failures;
            throw std::bad_alloc();
        }
        boost::asio::post(*io, std::forward<F>(f));
    }
    bool operator==(const failingExecutor& other) const noexcept { return io == other.io; }
    bool operator!=(const failingExecutor& other) const noexcept { return io != other.io; }
};

TEST(HubOutOfMemory, AWakeThatFoundNoMemoryIsRaisedAgainByTheNextFeed) {
    boost::asio::io_context io;
    int failures = 1;
    Hub hub{boost::asio::any_io_executor(failingExecutor{&io, &failures}), "PC-1", true};
    client phone("10.0.0.2");
    phone.audio = true;
    hub.Add(phone);
    std::vector<std::int16_t> block(960, 7);
    EXPECT_THROW(hub.Feed(48000, block), std::bad_alloc);  // the caller drops the block
    hub.Feed(48000, block);
    EXPECT_EQ(io.poll(), 1u);
    // Nothing handed over was lost: the hello and both packets, in order.
    std::vector<outMsg> got;
    while (std::optional<outMsg> next = phone.takeNext()) got.push_back(std::move(*next));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[0].text);
    EXPECT_EQ(got[1].data->substr(0, 4), std::string("\x00\x00\x00\x00", 4));
    EXPECT_EQ(got[2].data->substr(0, 4), std::string("\x01\x00\x00\x00", 4));
}

}  // namespace
}  // namespace lirvano
