// The WebRTC host end to end over loopback UDP: a browser of the test's own sends the ICE
// check, runs the DTLS handshake (the in-process mbedtls client), and reads the SRTP and
// SRTCP it gets with libsrtp and libopus, as a phone's browser would.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <opus/opus.h>

#include "dtls_test_browser.hpp"
#include "rtc_test_phone.hpp"
#include "hub/phone_queue.hpp"
#include "phone/rtc_host.hpp"
#include "rtc/rtcp.hpp"
#include "rtc/rtp.hpp"
#include "rtc/sdp.hpp"
#include "rtc/stun.hpp"

namespace {

using namespace lirvano;
using namespace std::chrono_literals;
using boost::asio::ip::udp;
using namespace rtc::testing;

const boost::asio::ip::address loopback = boost::asio::ip::make_address("127.0.0.1");

// 10 ms of a 1 kHz tone in stereo at `rate` as the hub frames it, continuing from the
// packet before.
constexpr double toneAmplitude = 8000;

std::string tonePacket(std::uint32_t seq, int rate = 48000) {
    const auto frames = static_cast<std::size_t>(rate / 100);
    std::string p;
    for (int i = 0; i < 4; ++i) p.push_back(static_cast<char>(seq >> (8 * i)));
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(seq * frames + i) / rate;
        const auto v = static_cast<std::int16_t>(std::lround(toneAmplitude * std::sin(2 * std::numbers::pi * 1000.0 * t)));
        for (int channel = 0; channel < 2; ++channel) {
            p.push_back(static_cast<char>(v & 0xff));
            p.push_back(static_cast<char>((v >> 8) & 0xff));
        }
    }
    return p;
}

struct receivedRtp {
    rtc::rtpHeader header;
    bytes payload;
};

std::uint32_t big32(const bytes& d, std::size_t at) {
    return std::uint32_t(d[at]) << 24 | std::uint32_t(d[at + 1]) << 16 | std::uint32_t(d[at + 2]) << 8 | d[at + 3];
}

// The packets decode to the 1 kHz tone at its level on both channels; the packets follow each
// other (sequence, timestamps 10 ms apart) and the first carries the marker.
void expectTone(const std::vector<receivedRtp>& got) {
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].header.marker, i == 0);
        if (i > 0) {
            EXPECT_EQ(got[i].header.sequence, static_cast<std::uint16_t>(got[i - 1].header.sequence + 1));
            EXPECT_EQ(got[i].header.timestamp, got[i - 1].header.timestamp + 480);
        }
    }
    int status = OPUS_OK;
    std::unique_ptr<OpusDecoder, decltype(&opus_decoder_destroy)> decoder(opus_decoder_create(48000, 2, &status),
                                                                          opus_decoder_destroy);
    ASSERT_EQ(status, OPUS_OK);
    std::vector<std::int16_t> pcm;
    for (const receivedRtp& p : got) {
        std::vector<std::int16_t> frame(2 * 960);
        const int frames = opus_decode(decoder.get(), p.payload.data(), static_cast<opus_int32>(p.payload.size()),
                                       frame.data(), 960, 0);
        ASSERT_EQ(frames, 480);
        pcm.insert(pcm.end(), frame.begin(), frame.begin() + 2 * frames);
    }
    // The first 100 ms hold the codec's delay and its settling.
    const std::size_t from = 4800, to = pcm.size() / 2;
    ASSERT_GT(to, from + 4800);
    for (std::size_t channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE(channel);
        int crossings = 0;
        double power = 0;
        for (std::size_t i = from; i < to; ++i) {
            const std::int16_t v = pcm[2 * i + channel];
            power += double(v) * v;
            if (i > from && (pcm[2 * (i - 1) + channel] < 0) != (v < 0)) ++crossings;
        }
        const double seconds = double(to - from) / 48000.0;
        EXPECT_NEAR(crossings / 2.0 / seconds, 1000.0, 25.0);
        EXPECT_NEAR(std::sqrt(power / double(to - from)), toneAmplitude / std::numbers::sqrt2, toneAmplitude * 0.15);
    }
}

class RtcHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(browserIdentity());
        udp::socket agentSocket(io, udp::endpoint(loopback, 0));
        agentPort = agentSocket.local_endpoint().port();
        auto opened = rtcHost::open(std::move(agentSocket), [this] { return now; });
        ASSERT_TRUE(opened) << opened.error().message();
        host = std::move(*opened);
        host->start();
        browser.non_blocking(true);
        stranger.non_blocking(true);
        phone.audio = phone.audioOverRtc = true;
    }

    stun::transactionId nextTransaction() {
        stun::transactionId id{};
        ++transactions;
        for (int i = 0; i < 4; ++i) id[i] = static_cast<std::uint8_t>(transactions >> (8 * i));
        return id;
    }
    std::string username() const { return agent.ufrag + ":" + std::string(offeredUfrag); }

    void send(udp::socket& from, const bytes& d) { from.send_to(boost::asio::buffer(d), udp::endpoint(loopback, agentPort)); }

    // The host answers on its own socket as it handles a datagram, so whatever it sends to
    // an address is there at once; nothing waits beyond what is already in the socket.
    std::optional<bytes> tryReceive(udp::socket& s) {
        bytes d(2048);
        boost::system::error_code ec;
        const std::size_t n = s.receive(boost::asio::buffer(d), 0, ec);
        if (ec) return std::nullopt;
        d.resize(n);
        return d;
    }
    std::vector<bytes> drain(udp::socket& s) {
        std::vector<bytes> all;
        for (int i = 0; i < 1000; ++i) {
            auto d = tryReceive(s);
            if (!d) break;
            all.push_back(std::move(*d));
        }
        return all;
    }
    // Runs the host until a datagram comes to `s`, for at most two seconds.
    std::optional<bytes> receive(udp::socket& s) {
        for (int round = 0; round < 400; ++round) {
            if (auto d = tryReceive(s)) return d;
            io.run_for(5ms);
        }
        return std::nullopt;
    }
    // Runs the host until `done` holds, for at most two seconds.
    template <class Done>
    bool runUntil(Done done) {
        for (int round = 0; round < 400 && !done(); ++round) io.run_for(5ms);
        return done();
    }

    // Sends a passing, non-nominating check from the browser and waits for its answer: the
    // host reads its socket in order, so by then it has handled everything sent before.
    // Returns what came to the browser before that answer.
    std::vector<bytes> settle() {
        const stun::transactionId id = nextTransaction();
        send(browser, checkBuilder::build(id, username(), agent.pwd, false));
        std::vector<bytes> before;
        for (int i = 0; i < 100; ++i) {
            std::optional<bytes> d = receive(browser);
            if (!d) break;
            const auto m = stun::readMessage(*d);
            if (m && m->type == stun::bindingSuccessType && m->transaction == id) return before;
            before.push_back(std::move(*d));
        }
        ADD_FAILURE() << "the host did not answer the probe";
        return before;
    }

    void offerAndAnswer() {
        dtls = std::make_unique<testBrowser>(
            browserIdentity(), std::vector<mbedtls_ssl_srtp_profile>{MBEDTLS_TLS_SRTP_AES128_CM_HMAC_SHA1_80,
                                                                     MBEDTLS_TLS_SRTP_AES128_CM_HMAC_SHA1_32});
        ASSERT_TRUE(dtls->ready());
        Result<std::string> text = host->answer(phone, offerText(), loopback);
        ASSERT_TRUE(text) << text.error().message();
        agent = readAnswer(*text);
        ASSERT_FALSE(agent.ufrag.empty());
        ASSERT_FALSE(agent.pwd.empty());
        ASSERT_EQ(agent.fingerprint.size(), 32u);
        EXPECT_EQ(agent.candidateAddress, "127.0.0.1");
        EXPECT_EQ(agent.candidatePort, agentPort);
        EXPECT_NE(agent.ssrc, 0u);
    }

    // The nominating check; its answer proves the agent knows the password and says where
    // it saw the browser.
    void nominate() {
        const stun::transactionId id = nextTransaction();
        send(browser, checkBuilder::build(id, username(), agent.pwd, true));
        const std::optional<bytes> d = receive(browser);
        ASSERT_TRUE(d) << "no answer to the check";
        const auto m = stun::readMessage(*d);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->type, stun::bindingSuccessType);
        EXPECT_EQ(m->transaction, id);
        EXPECT_TRUE(stun::integrityMatches(*d, agent.pwd));
        EXPECT_FALSE(stun::integrityMatches(*d, "6a0c52d4e3f1b8e2a7c9d01f4b5e6a73")) << "keyed with the browser's own";
        EXPECT_EQ(xorMappedAddress(*m), browser.local_endpoint());
    }

    // Flights carried over the two sockets until the browser is connected.
    void handshake() {
        for (int round = 0; round < 12 && !dtls->connected(); ++round) {
            const int step = dtls->step();
            ASSERT_TRUE(step == 0 || step == MBEDTLS_ERR_SSL_WANT_READ) << step;
            while (!dtls->outgoing.empty()) {
                send(browser, dtls->outgoing.front());
                dtls->outgoing.pop_front();
            }
            if (dtls->connected()) break;
            for (bytes& d : settle())
                if (isDtls(d)) dtls->deliver(std::move(d));
        }
        ASSERT_TRUE(dtls->connected());
        const std::optional<rtc::certificateFingerprint> seen = dtls->serverFingerprint();
        ASSERT_TRUE(seen);
        EXPECT_TRUE(std::equal(seen->begin(), seen->end(), agent.fingerprint.begin(), agent.fingerprint.end()))
            << "the certificate is the one the answer named";
        const auto material = dtls->keyingMaterial();
        ASSERT_TRUE(material);
        srtp = std::make_unique<srtpReceiver>(*material, dtls->negotiatedProfile());
        EXPECT_TRUE(srtp->ready());
    }

    void connect() {
        ASSERT_NO_FATAL_FAILURE(offerAndAnswer());
        ASSERT_NO_FATAL_FAILURE(nominate());
        ASSERT_NO_FATAL_FAILURE(handshake());
    }

    // The SRTP packets waiting at the browser, unprotected and read; SRTCP goes to reports.
    std::vector<receivedRtp> receiveRtp() {
        std::vector<receivedRtp> out;
        for (bytes& d : drain(browser)) {
            if (!rtc::looksLikeRtpOrRtcp(d)) continue;
            if (rtc::isRtcp(d)) {
                reports.push_back(std::move(d));
                continue;
            }
            if (!srtp || !srtp->unprotectRtp(d)) {
                ADD_FAILURE() << "an SRTP packet that does not unprotect";
                continue;
            }
            const std::optional<rtc::rtpPacket> p = rtc::readRtp(d);
            if (!p) {
                ADD_FAILURE() << "unreadable RTP";
                continue;
            }
            out.push_back({p->header, bytes(p->payload.begin(), p->payload.end())});
        }
        return out;
    }

    // The next sender report, unprotected.
    std::optional<bytes> nextReport() {
        for (int i = 0; i < 100 && reports.empty(); ++i) {
            std::optional<bytes> d = receive(browser);
            if (!d) break;
            if (rtc::looksLikeRtpOrRtcp(*d) && rtc::isRtcp(*d)) reports.push_back(std::move(*d));
        }
        if (reports.empty()) return std::nullopt;
        bytes r = std::move(reports.front());
        reports.erase(reports.begin());
        if (!srtp || !srtp->unprotectRtcp(r)) {
            ADD_FAILURE() << "an SRTCP packet that does not unprotect";
            return std::nullopt;
        }
        return r;
    }

    void sendTone(std::uint32_t from, std::uint32_t count, int rate = 48000) {
        for (std::uint32_t seq = from; seq < from + count; ++seq) host->audioPacket(tonePacket(seq, rate), rate);
    }

    // Declared in the order they are needed: the host's peers name the phone, its socket
    // the io_context.
    boost::asio::io_context io;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1h;
    client phone{"127.0.0.1"};
    udp::socket browser{io, udp::endpoint(loopback, 0)};
    udp::socket stranger{io, udp::endpoint(loopback, 0)};
    std::uint16_t agentPort = 0;
    std::unique_ptr<rtcHost> host;

    std::unique_ptr<testBrowser> dtls;
    std::unique_ptr<srtpReceiver> srtp;
    answered agent;
    std::vector<bytes> reports;
    std::uint32_t transactions = 0;
};

TEST_F(RtcHost, SendsTheToneAsOpusOverSrtpToTheCheckedBrowser) {
    ASSERT_NO_FATAL_FAILURE(connect());
    EXPECT_EQ(host->peerCount(), 1u);

    constexpr std::uint32_t count = 50;
    sendTone(1000, count);
    const std::vector<receivedRtp> got = receiveRtp();
    ASSERT_EQ(got.size(), count);
    for (const receivedRtp& p : got) {
        EXPECT_EQ(p.header.payloadType, offeredOpusType);
        EXPECT_EQ(p.header.ssrc, agent.ssrc);
    }

    expectTone(got);
}

TEST_F(RtcHost, ReportsTheStreamOncePerSecondOfItsClock) {
    ASSERT_NO_FATAL_FAILURE(connect());
    sendTone(0, 5);
    const std::vector<receivedRtp> got = receiveRtp();
    ASSERT_EQ(got.size(), 5u);
    std::uint32_t octets = 0;
    for (const receivedRtp& p : got) octets += static_cast<std::uint32_t>(p.payload.size());
    const std::uint32_t lastTimestamp = got.back().header.timestamp;

    // The first tick after the first packet reports; the next one a second later on the
    // host's clock, with the RTP clock moved on by that second, and none between.
    for (const std::uint32_t ahead : {0u, 48000u}) {
        SCOPED_TRACE(ahead);
        if (ahead != 0) {
            io.run_for(3 * rtcHost::tickEvery);
            EXPECT_TRUE(drain(browser).empty()) << "ticks within the second";
            now += 1s;
        }
        const std::optional<bytes> report = nextReport();
        ASSERT_TRUE(report);
        ASSERT_GE(report->size(), 28u);
        EXPECT_EQ((*report)[0] & 0xc0, 0x80);
        EXPECT_EQ((*report)[1], 200) << "a sender report first";
        EXPECT_EQ(big32(*report, 4), agent.ssrc);
        EXPECT_EQ(big32(*report, 16), lastTimestamp + ahead);
        EXPECT_EQ(big32(*report, 20), 5u) << "packets";
        EXPECT_EQ(big32(*report, 24), octets);
        const std::optional<rtc::rtcpSummary> summary = rtc::readRtcp(*report);
        ASSERT_TRUE(summary) << "a well-formed compound packet";
        EXPECT_TRUE(summary->reports.empty());
        EXPECT_FALSE(summary->bye);
    }
}

TEST_F(RtcHost, ChecksWithoutThePeersCredentialsGetNoAnswer) {
    ASSERT_NO_FATAL_FAILURE(offerAndAnswer());
    struct row {
        const char* name;
        std::string username, key;
    };
    const std::vector<row> rows = {
        {"wrong password", username(), "the-wrong-password-123456"},
        {"the browser's own password", username(), "6a0c52d4e3f1b8e2a7c9d01f4b5e6a73"},
        {"unknown agent ufrag", "zzzzzzzz:" + std::string(offeredUfrag), agent.pwd},
        {"unknown browser ufrag", agent.ufrag + ":nobody00", agent.pwd},
        {"ufrags swapped", std::string(offeredUfrag) + ":" + agent.ufrag, agent.pwd},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        send(browser, checkBuilder::build(nextTransaction(), r.username, r.key, true));
        EXPECT_TRUE(settle().empty());
    }
}

TEST_F(RtcHost, DtlsFromAnAddressWithoutAPassingCheckIsIgnored) {
    ASSERT_NO_FATAL_FAILURE(offerAndAnswer());
    ASSERT_NO_FATAL_FAILURE(nominate());
    ASSERT_EQ(dtls->step(), MBEDTLS_ERR_SSL_WANT_READ);
    ASSERT_FALSE(dtls->outgoing.empty());
    for (const bytes& hello : dtls->outgoing) send(stranger, hello);
    EXPECT_TRUE(settle().empty()) << "no flight to the checked address either";
    EXPECT_TRUE(drain(stranger).empty());

    // The same ClientHello from the checked address is answered: the stranger's did not count.
    ASSERT_NO_FATAL_FAILURE(handshake());
    sendTone(0, 1);
    EXPECT_EQ(receiveRtp().size(), 1u);
    EXPECT_TRUE(drain(stranger).empty());
}

TEST_F(RtcHost, APhoneThatHearsOverTheWebSocketGetsNoRtp) {
    phone.audioOverRtc = false;
    ASSERT_NO_FATAL_FAILURE(connect());
    sendTone(0, 3);
    EXPECT_TRUE(receiveRtp().empty());

    phone.audioOverRtc = true;
    sendTone(3, 1);
    const std::vector<receivedRtp> got = receiveRtp();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].header.marker) << "the first packet it was sent";
}

// A device at 44.1 kHz: its packets are resampled and cut into 10 ms frames anew, which
// lag the packets by less than one.
TEST_F(RtcHost, AStreamAt44100IsSentResampledTo48000) {
    ASSERT_NO_FATAL_FAILURE(connect());
    constexpr std::uint32_t count = 50;
    sendTone(1000, count, 44100);
    const std::vector<receivedRtp> got = receiveRtp();
    ASSERT_EQ(got.size(), count - 1);
    expectTone(got);
}

TEST_F(RtcHost, AGapOrANewRateStartsTheFramesAfresh) {
    ASSERT_NO_FATAL_FAILURE(connect());
    sendTone(0, 10, 44100);
    const std::vector<receivedRtp> before = receiveRtp();
    ASSERT_EQ(before.size(), 9u);
    sendTone(20, 10, 44100);  // ten packets lost on the way from the capture
    const std::vector<receivedRtp> afterGap = receiveRtp();
    ASSERT_EQ(afterGap.size(), 9u);
    EXPECT_EQ(afterGap[0].header.timestamp - before[0].header.timestamp, 20u * 480);
    sendTone(30, 2);  // the device went to 48 kHz: each packet is a frame again
    const std::vector<receivedRtp> at48000 = receiveRtp();
    ASSERT_EQ(at48000.size(), 2u);
    EXPECT_EQ(at48000[0].header.timestamp - before[0].header.timestamp, 30u * 480);
}

TEST_F(RtcHost, AStreamAtARateOpusCannotBeFedFromIsNotSent) {
    ASSERT_NO_FATAL_FAILURE(connect());
    for (const int rate : {4000, 44101}) {
        SCOPED_TRACE(rate);
        sendTone(0, 20, rate);
        EXPECT_TRUE(receiveRtp().empty());
    }
    sendTone(20, 1);
    EXPECT_EQ(receiveRtp().size(), 1u);
}

// With no peer the host only waits for a datagram: an agent no phone uses WebRTC with
// does not wake every 50 ms. Its tick runs while there are peers, and stops after the last.
TEST_F(RtcHost, ItsTickRunsOnlyWhileThereArePeers) {
    EXPECT_EQ(io.run_for(150ms), 0u) << "handlers ran with no peer";
    ASSERT_NO_FATAL_FAILURE(connect());
    drain(browser);
    io.restart();
    EXPECT_GE(io.run_for(150ms), 2u) << "the tick runs for the peer";
    host->drop(phone);
    io.restart();
    io.run_for(80ms);  // the tick that finds no peer
    io.restart();
    EXPECT_EQ(io.run_for(150ms), 0u) << "handlers ran after the last peer was dropped";
}

TEST_F(RtcHost, DroppingThePhoneStopsTheSound) {
    ASSERT_NO_FATAL_FAILURE(connect());
    sendTone(0, 2);
    EXPECT_EQ(receiveRtp().size(), 2u);
    host->drop(phone);
    EXPECT_EQ(host->peerCount(), 0u);
    sendTone(2, 2);
    EXPECT_TRUE(drain(browser).empty());
}

// The phone's receiver reports set the loss the shared encoder codes for (FEC); a phone
// that listens over the WebSocket does not count.
TEST_F(RtcHost, TheLossThePhoneReportsIsWhatTheEncoderExpects) {
    ASSERT_NO_FATAL_FAILURE(connect());
    EXPECT_EQ(host->expectedLoss(), 0);
    srtcpSender browserRtcp(*dtls->keyingMaterial());
    const auto report = [&](std::uint8_t fractionLost) {
        // RR (one block about the agent's stream): V=2, RC=1, PT=201, 7 words after the first.
        bytes rr{0x81, 201, 0, 7, 0x11, 0x22, 0x33, 0x44};
        for (int shift = 24; shift >= 0; shift -= 8) rr.push_back(static_cast<std::uint8_t>(agent.ssrc >> shift));
        rr.push_back(fractionLost);
        rr.resize(rr.size() + 19, 0);  // cumulative loss, highest sequence, jitter, LSR, DLSR
        ASSERT_TRUE(browserRtcp.protectRtcp(rr));
        send(browser, rr);
        settle();
    };
    report(0);
    io.run_for(3 * rtcHost::tickEvery);
    EXPECT_EQ(host->expectedLoss(), 0) << "nothing lost: the music mode";
    report(3);  // about 1 % of the packets since the last report: FEC on
    EXPECT_TRUE(runUntil([&] { return host->expectedLoss() == rtcHost::expectedLossFloor; })) << host->expectedLoss();
    report(51);  // 20 %
    EXPECT_TRUE(runUntil([&] { return host->expectedLoss() == 20; })) << host->expectedLoss();
    report(200);
    EXPECT_TRUE(runUntil([&] { return host->expectedLoss() == rtcHost::expectedLossLimit; }));
    phone.audioOverRtc = false;
    EXPECT_TRUE(runUntil([&] { return host->expectedLoss() == 0; })) << "a phone on the WebSocket does not count";
    phone.audioOverRtc = true;
    report(0);
    io.run_for(3 * rtcHost::tickEvery);
    EXPECT_EQ(host->expectedLoss(), rtcHost::expectedLossLimit) << "the loss of the last half minute is kept";
    now += rtcPeer::lossRemembered + 1s;
    settle();  // the consent, renewed
    EXPECT_TRUE(runUntil([&] { return host->expectedLoss() == 0; }));
}

TEST_F(RtcHost, ThePeerIsDroppedThirtySecondsAfterItsLastCheck) {
    ASSERT_NO_FATAL_FAILURE(connect());
    now += 20s;
    settle();  // a passing check renews the consent
    now += 20s;
    io.run_for(3 * rtcHost::tickEvery);
    EXPECT_EQ(host->peerCount(), 1u) << "20 s since the last check";

    now += 11s;
    EXPECT_TRUE(runUntil([&] { return host->peerCount() == 0; }));
    sendTone(0, 1);
    EXPECT_TRUE(drain(browser).empty());
}

TEST_F(RtcHost, ThePeerIsDroppedWhenTheBrowserClosesDtls) {
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_EQ(dtls->closeNotify(), 0);
    ASSERT_FALSE(dtls->outgoing.empty());
    for (const bytes& d : dtls->outgoing) send(browser, d);
    EXPECT_TRUE(runUntil([&] { return host->peerCount() == 0; }));
}

TEST_F(RtcHost, ASecondOfferFromThePhoneReplacesItsPeer) {
    ASSERT_NO_FATAL_FAILURE(connect());
    const answered first = agent;
    ASSERT_NO_FATAL_FAILURE(offerAndAnswer());
    EXPECT_EQ(host->peerCount(), 1u);
    EXPECT_NE(agent.ufrag, first.ufrag);

    send(browser, checkBuilder::build(nextTransaction(), first.ufrag + ":" + std::string(offeredUfrag), first.pwd, true));
    EXPECT_TRUE(settle().empty()) << "the first peer's credentials are gone";
    sendTone(0, 1);
    EXPECT_TRUE(drain(browser).empty()) << "nor is its SRTP context used";

    ASSERT_NO_FATAL_FAILURE(nominate());
    ASSERT_NO_FATAL_FAILURE(handshake());
    sendTone(1, 2);
    const std::vector<receivedRtp> got = receiveRtp();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].header.ssrc, agent.ssrc);
    EXPECT_TRUE(got[0].header.marker);
    EXPECT_EQ(host->peerCount(), 1u);
}

}  // namespace
