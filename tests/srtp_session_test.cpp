#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <srtp2/srtp.h>

#include "rtc/srtp_session.hpp"

namespace {

using namespace lirvano::rtc;

using keyingMaterial = std::array<std::uint8_t, 60>;

keyingMaterial sampleMaterial() {
    keyingMaterial m{};
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return m;
}

// The agent's keys, as its DTLS server gives them: RFC 5764 4.2's client key | server key
// | client salt | server salt, the server's half ours.
srtpKeys agentKeys(const keyingMaterial& m, srtpProfile profile) {
    srtpKeys k;
    k.profile = profile;
    std::copy(m.begin() + 16, m.begin() + 32, k.local.begin());
    std::copy(m.begin() + 46, m.begin() + 60, k.local.begin() + 16);
    std::copy(m.begin(), m.begin() + 16, k.remote.begin());
    std::copy(m.begin() + 32, m.begin() + 46, k.remote.begin() + 16);
    return k;
}

// The browser's end, straight on libsrtp: it reads with the server's write key and salt
// and writes with the client's, both taken from the 60 bytes by its own reading of them.
// libsrtp refuses a second srtp_init, so it is made after an srtpSession, which did the one.
class browserEnd {
public:
    browserEnd(const keyingMaterial& m, srtpProfile profile) {
        std::array<std::uint8_t, 30> serverWrite{}, clientWrite{};
        std::copy(m.begin() + 16, m.begin() + 32, serverWrite.begin());
        std::copy(m.begin() + 46, m.begin() + 60, serverWrite.begin() + 16);
        std::copy(m.begin(), m.begin() + 16, clientWrite.begin());
        std::copy(m.begin() + 32, m.begin() + 46, clientWrite.begin() + 16);
        receiver = make(profile, ssrc_any_inbound, serverWrite.data());
        sender = make(profile, ssrc_any_outbound, clientWrite.data());
    }

    bool unprotectRtp(std::vector<std::uint8_t>& p) { return run(p, [&](auto* d, int* n) { return srtp_unprotect(receiver.get(), d, n); }); }
    bool unprotectRtcp(std::vector<std::uint8_t>& p) { return run(p, [&](auto* d, int* n) { return srtp_unprotect_rtcp(receiver.get(), d, n); }); }
    bool protectRtcp(std::vector<std::uint8_t>& p) { return run(p, [&](auto* d, int* n) { return srtp_protect_rtcp(sender.get(), d, n); }); }

private:
    struct deleter {
        void operator()(srtp_ctx_t* s) const { srtp_dealloc(s); }
    };
    using session = std::unique_ptr<srtp_ctx_t, deleter>;

    static session make(srtpProfile profile, srtp_ssrc_type_t direction, std::uint8_t* key) {
        srtp_policy_t policy{};
        if (profile == srtpProfile::aes128CmHmacSha1_32)
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtp);
        else
            srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
        policy.ssrc.type = direction;
        policy.key = key;
        srtp_t s = nullptr;
        EXPECT_EQ(srtp_create(&s, &policy), srtp_err_status_ok);
        return session(s);
    }
    template <class Call>
    static bool run(std::vector<std::uint8_t>& p, Call call) {
        const std::size_t size = p.size();
        p.resize(size + SRTP_MAX_TRAILER_LEN);
        int n = static_cast<int>(size);
        const bool ok = call(p.data(), &n) == srtp_err_status_ok;
        p.resize(ok ? static_cast<std::size_t>(n) : size);
        return ok;
    }

    session receiver, sender;
};

std::vector<std::uint8_t> opusRtp(std::uint16_t seq) {
    std::vector<std::uint8_t> p = {0x80, 111, static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq),
                                   0, 0, 0x03, 0xc0, 0x12, 0x34, 0x56, 0x78};
    for (int i = 0; i < 60; ++i) p.push_back(static_cast<std::uint8_t>(i));
    return p;
}

// A sender report (ours) or a receiver report with one block (the phone's).
std::vector<std::uint8_t> rtcp(std::uint8_t type) {
    std::vector<std::uint8_t> p = {0x80, type, 0, 6, 0x12, 0x34, 0x56, 0x78};
    for (int i = 0; i < 20; ++i) p.push_back(static_cast<std::uint8_t>(0x40 + i));
    return p;
}

struct profileRow {
    srtpProfile profile;
    std::size_t rtpTag;
};
const std::vector<profileRow> profiles = {{srtpProfile::aes128CmHmacSha1_80, 10}, {srtpProfile::aes128CmHmacSha1_32, 4}};

TEST(SrtpSession, TheBrowserReadsOurRtpAndRefusesItTampered) {
    for (const profileRow& row : profiles) {
        SCOPED_TRACE(row.rtpTag);
        auto session = srtpSession::create(agentKeys(sampleMaterial(), row.profile));
        ASSERT_TRUE(session) << session.error().message();
        browserEnd browser(sampleMaterial(), row.profile);

        for (std::uint16_t seq = 1000; seq < 1003; ++seq) {
            const auto plain = opusRtp(seq);
            auto packet = plain;
            ASSERT_TRUE(session->protectRtp(packet));
            ASSERT_EQ(packet.size(), plain.size() + row.rtpTag);
            EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 12, packet.begin())) << "the header stays clear";
            EXPECT_FALSE(std::equal(plain.begin() + 12, plain.end(), packet.begin() + 12)) << "the payload does not";

            auto tampered = packet;
            tampered[20] ^= 1;
            EXPECT_FALSE(browser.unprotectRtp(tampered));
            ASSERT_TRUE(browser.unprotectRtp(packet));
            EXPECT_EQ(packet, plain);
        }
    }
}

TEST(SrtpSession, RtcpBothWays) {
    for (const profileRow& row : profiles) {
        SCOPED_TRACE(row.rtpTag);
        auto session = srtpSession::create(agentKeys(sampleMaterial(), row.profile));
        ASSERT_TRUE(session);
        browserEnd browser(sampleMaterial(), row.profile);

        // Ours: the SRTCP index and an 80-bit tag under either profile.
        const auto report = rtcp(200);
        auto packet = report;
        ASSERT_TRUE(session->protectRtcp(packet));
        EXPECT_EQ(packet.size(), report.size() + 4 + 10);
        ASSERT_TRUE(browser.unprotectRtcp(packet));
        EXPECT_EQ(packet, report);

        // The phone's.
        const auto receiverReport = rtcp(201);
        auto theirs = receiverReport;
        ASSERT_TRUE(browser.protectRtcp(theirs));
        auto tampered = theirs;
        tampered[10] ^= 0x80;
        EXPECT_FALSE(session->unprotectRtcp(tampered));
        EXPECT_EQ(tampered.size(), theirs.size()) << "a refused packet is left as it came";
        auto replayed = theirs;
        ASSERT_TRUE(session->unprotectRtcp(theirs));
        EXPECT_EQ(theirs, receiverReport);
        EXPECT_FALSE(session->unprotectRtcp(replayed));

        // Our own key does not open the phone's packets, nor theirs ours.
        auto ownEcho = rtcp(201);
        ASSERT_TRUE(session->protectRtcp(ownEcho));
        EXPECT_FALSE(session->unprotectRtcp(ownEcho));
    }
}

TEST(SrtpSession, RefusesWhatIsNoPacket) {
    auto session = srtpSession::create(agentKeys(sampleMaterial(), srtpProfile::aes128CmHmacSha1_80));
    ASSERT_TRUE(session);
    const std::vector<std::vector<std::uint8_t>> wrong = {{}, {0x80, 111, 0}, std::vector<std::uint8_t>(70000, 0x80)};
    for (const auto& w : wrong) {
        SCOPED_TRACE(w.size());
        auto packet = w;
        EXPECT_FALSE(session->protectRtp(packet));
        EXPECT_EQ(packet, w);
        EXPECT_FALSE(session->unprotectRtcp(packet));
        EXPECT_EQ(packet, w);
    }
}

TEST(SrtpSession, MovesWithoutLosingItsState) {
    auto created = srtpSession::create(agentKeys(sampleMaterial(), srtpProfile::aes128CmHmacSha1_80));
    ASSERT_TRUE(created);
    browserEnd browser(sampleMaterial(), srtpProfile::aes128CmHmacSha1_80);
    srtpSession first = std::move(*created);
    auto packet = opusRtp(7);
    ASSERT_TRUE(first.protectRtp(packet));
    srtpSession second = std::move(first);
    auto again = opusRtp(7);
    EXPECT_FALSE(second.protectRtp(again)) << "the same sequence number twice";
    auto next = opusRtp(8);
    ASSERT_TRUE(second.protectRtp(next));
    EXPECT_TRUE(browser.unprotectRtp(packet));
    EXPECT_TRUE(browser.unprotectRtp(next));
    auto fromMovedOut = opusRtp(9);
    EXPECT_FALSE(first.protectRtp(fromMovedOut));  // NOLINT(bugprone-use-after-move): it must refuse, not crash
}

}  // namespace
