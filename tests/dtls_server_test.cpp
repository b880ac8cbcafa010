#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <mbedtls/x509_crt.h>

#include "dtls_test_browser.hpp"
#include "rtc/dtls_identity.hpp"
#include "rtc/dtls_server.hpp"

namespace {

using namespace lirvano::rtc;
using lirvano::rtc::testing::datagram;
using lirvano::rtc::testing::testBrowser;
using namespace std::chrono_literals;

std::shared_ptr<const dtlsIdentity> makeIdentity() {
    auto identity = dtlsIdentity::create();
    if (!identity) ADD_FAILURE() << identity.error().message();
    return identity ? *identity : nullptr;
}

// Made once: each is a key generation.
const std::shared_ptr<const dtlsIdentity>& agentIdentity() {
    static const auto identity = makeIdentity();
    return identity;
}
const std::shared_ptr<const dtlsIdentity>& phoneIdentity() {
    static const auto identity = makeIdentity();
    return identity;
}
const std::shared_ptr<const dtlsIdentity>& strangerIdentity() {
    static const auto identity = makeIdentity();
    return identity;
}

const std::vector<mbedtls_ssl_srtp_profile> browserProfiles = {MBEDTLS_TLS_SRTP_AES128_CM_HMAC_SHA1_80,
                                                               MBEDTLS_TLS_SRTP_AES128_CM_HMAC_SHA1_32};

// The agent's server and a browser joined by two queues; nothing moves unless the test
// says so.
struct link {
    explicit link(std::shared_ptr<const dtlsIdentity> browserIdentity,
                  std::vector<mbedtls_ssl_srtp_profile> profiles = browserProfiles)
        : browser(std::move(browserIdentity), std::move(profiles)),
          server(std::move(dtlsServer::create(
                                    agentIdentity(), phoneIdentity()->fingerprint(),
                                    [this](std::span<const std::uint8_t> d) { toBrowser.emplace_back(d.begin(), d.end()); },
                                    [this] { return serverNow; })
                                    .value())) {}

    // What a lossless network does, until neither side has anything more to say.
    void run() {
        for (int round = 0; round < 20; ++round) {
            browser.step();
            if (browser.outgoing.empty() && toBrowser.empty()) return;
            passToServer();
            passToBrowser();
        }
    }
    void passToServer() {
        while (!browser.outgoing.empty()) {
            server.receive(browser.outgoing.front());
            browser.outgoing.pop_front();
        }
    }
    void passToBrowser() {
        while (!toBrowser.empty()) {
            browser.deliver(std::move(toBrowser.front()));
            toBrowser.pop_front();
        }
    }

    std::deque<datagram> toBrowser;
    std::chrono::steady_clock::time_point serverNow{};
    testBrowser browser;
    dtlsServer server;
};

// The browser's 60 bytes read the way RFC 5764 4.2 lays them out.
srtpKeys serverKeysFrom(const std::array<std::uint8_t, 60>& m, srtpProfile profile) {
    srtpKeys k;
    k.profile = profile;
    std::copy(m.begin() + 16, m.begin() + 32, k.local.begin());
    std::copy(m.begin() + 46, m.begin() + 60, k.local.begin() + 16);
    std::copy(m.begin(), m.begin() + 16, k.remote.begin());
    std::copy(m.begin() + 32, m.begin() + 46, k.remote.begin() + 16);
    return k;
}

TEST(DtlsIdentity, IsASelfSignedLirvanoCertificateCurrentFromYesterdayFor30Days) {
    const auto& identity = agentIdentity();
    ASSERT_TRUE(identity);
    const mbedtls_x509_crt* crt = identity->certificate();
    std::array<char, 128> subject{};
    ASSERT_GT(mbedtls_x509_dn_gets(subject.data(), subject.size(), &crt->subject), 0);
    EXPECT_STREQ(subject.data(), "CN=lirvano");
    std::array<char, 128> issuer{};
    ASSERT_GT(mbedtls_x509_dn_gets(issuer.data(), issuer.size(), &crt->issuer), 0);
    EXPECT_STREQ(issuer.data(), "CN=lirvano");
    EXPECT_EQ(mbedtls_pk_get_type(&crt->pk), MBEDTLS_PK_ECKEY);
    EXPECT_EQ(mbedtls_pk_get_bitlen(&crt->pk), 256u);

    EXPECT_FALSE(mbedtls_x509_time_is_future(&crt->valid_from));
    EXPECT_FALSE(mbedtls_x509_time_is_past(&crt->valid_to));
    const auto daysFromCivil = [](const mbedtls_x509_time& t) {
        return std::chrono::sys_days(std::chrono::year(t.year) / t.mon / t.day);
    };
    const auto span = daysFromCivil(crt->valid_to) - daysFromCivil(crt->valid_from);
    EXPECT_EQ(span, std::chrono::days(30));
    const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    const auto from = daysFromCivil(crt->valid_from);
    EXPECT_TRUE(from == today - std::chrono::days(1) || from == today - std::chrono::days(2));

    // It verifies as its own issuer.
    uint32_t flags = 0;
    EXPECT_EQ(mbedtls_x509_crt_verify(identity->certificate(), identity->certificate(), nullptr, nullptr, &flags,
                                      nullptr, nullptr),
              0)
        << flags;
}

TEST(DtlsIdentity, FingerprintIsTheSha256OfTheDerInSdpsText) {
    const auto& identity = agentIdentity();
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->fingerprint(), fingerprintOf(identity->certificateDer()));
    const std::string& text = identity->fingerprintText();
    ASSERT_EQ(text.size(), 32u * 3 - 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i % 3 == 2)
            EXPECT_EQ(text[i], ':') << i;
        else
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[i])) || (text[i] >= 'A' && text[i] <= 'F')) << i;
    }
    certificateFingerprint known{};
    known[0] = 0xab;
    known[1] = 0x0c;
    known[31] = 0xff;
    EXPECT_TRUE(fingerprintText(known).starts_with("AB:0C:00:"));
    EXPECT_TRUE(fingerprintText(known).ends_with(":00:FF"));
}

TEST(DtlsIdentity, EachRunHasItsOwnKeyAndSerial) {
    ASSERT_TRUE(agentIdentity() && phoneIdentity());
    EXPECT_NE(agentIdentity()->fingerprint(), phoneIdentity()->fingerprint());
    const mbedtls_x509_buf& a = agentIdentity()->certificate()->serial;
    const mbedtls_x509_buf& b = phoneIdentity()->certificate()->serial;
    EXPECT_FALSE(a.len == b.len && std::equal(a.p, a.p + a.len, b.p));
}

TEST(DtlsServer, HandshakeGivesBothSidesTheSameSrtpKeys) {
    struct row {
        std::vector<mbedtls_ssl_srtp_profile> offered;
        srtpProfile chosen;
    };
    // The phone's order of preference decides (browsers put the 80-bit tag first).
    const std::vector<row> rows = {
        {browserProfiles, srtpProfile::aes128CmHmacSha1_80},
        {{MBEDTLS_TLS_SRTP_AES128_CM_HMAC_SHA1_32, MBEDTLS_TLS_SRTP_AES128_CM_HMAC_SHA1_80}, srtpProfile::aes128CmHmacSha1_32},
        {{MBEDTLS_TLS_SRTP_AES128_CM_HMAC_SHA1_32}, srtpProfile::aes128CmHmacSha1_32},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.chosen));
        link l(phoneIdentity(), r.offered);
        ASSERT_TRUE(l.browser.ready());
        EXPECT_EQ(l.server.state(), dtlsState::handshaking);
        EXPECT_FALSE(l.server.keys());
        l.run();
        ASSERT_EQ(l.server.state(), dtlsState::connected) << l.server.failure();
        ASSERT_TRUE(l.browser.connected());
        EXPECT_EQ(l.server.failure(), "");
        EXPECT_EQ(l.browser.negotiatedProfile(), static_cast<mbedtls_ssl_srtp_profile>(r.chosen));
        EXPECT_EQ(l.browser.serverFingerprint(), agentIdentity()->fingerprint());

        const auto material = l.browser.keyingMaterial();
        ASSERT_TRUE(material);
        const auto keys = l.server.keys();
        ASSERT_TRUE(keys);
        const srtpKeys expected = serverKeysFrom(*material, r.chosen);
        EXPECT_EQ(keys->profile, expected.profile);
        EXPECT_EQ(keys->local, expected.local);
        EXPECT_EQ(keys->remote, expected.remote);
        EXPECT_NE(keys->local, keys->remote);
    }
}

// Browsers' ClientHellos no longer fit one datagram: the server takes one that came in two
// fragments, in either order.
TEST(DtlsServer, TakesAClientHelloThatCameInTwoFragments) {
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed);
        link l(phoneIdentity());
        l.browser.step();
        ASSERT_EQ(l.browser.outgoing.size(), 1u);
        const datagram hello = l.browser.outgoing.front();
        l.browser.outgoing.pop_front();
        // Record header (13) and handshake header (12), then the body, split after 100 bytes.
        const std::size_t total = hello.size() - 25, firstSize = 100;
        auto piece = [&](std::size_t offset, std::size_t size, std::uint8_t recordSeq) {
            datagram d(25 + size);
            std::copy_n(hello.begin(), 25, d.begin());
            std::copy_n(hello.begin() + 25 + static_cast<std::ptrdiff_t>(offset), size, d.begin() + 25);
            d[10] = recordSeq;
            d[11] = static_cast<std::uint8_t>((12 + size) >> 8), d[12] = static_cast<std::uint8_t>(12 + size);
            d[19] = 0, d[20] = static_cast<std::uint8_t>(offset >> 8), d[21] = static_cast<std::uint8_t>(offset);
            d[22] = 0, d[23] = static_cast<std::uint8_t>(size >> 8), d[24] = static_cast<std::uint8_t>(size);
            return d;
        };
        datagram first = piece(0, firstSize, 0), second = piece(firstSize, total - firstSize, 1);
        if (reversed) std::swap(first, second);
        l.server.receive(first);
        EXPECT_TRUE(l.toBrowser.empty());
        l.server.receive(second);
        EXPECT_FALSE(l.toBrowser.empty());
        l.passToBrowser();
        l.run();
        EXPECT_EQ(l.server.state(), dtlsState::connected) << l.server.failure();
        EXPECT_TRUE(l.browser.connected());
    }
}

TEST(DtlsServer, RefusesAPhoneThatIsNotTheOneOfTheOffer) {
    struct row {
        const char* what;
        std::shared_ptr<const dtlsIdentity> browserIdentity;
        std::vector<mbedtls_ssl_srtp_profile> offered;
        std::string reason;
    };
    const std::vector<row> rows = {
        {"another certificate", strangerIdentity(), browserProfiles,
         "the phone's certificate does not match its fingerprint"},
        {"no certificate", nullptr, browserProfiles, "the phone sent no certificate"},
        {"no use_srtp", phoneIdentity(), {}, "the phone offered no SRTP profile we use"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        link l(r.browserIdentity, r.offered);
        ASSERT_TRUE(l.browser.ready());
        l.run();
        EXPECT_EQ(l.server.state(), dtlsState::failed);
        EXPECT_EQ(l.server.failure(), r.reason);
        EXPECT_FALSE(l.server.keys());
        // Further datagrams change nothing.
        l.server.receive(datagram{22, 254, 253});
        l.server.tick();
        EXPECT_EQ(l.server.state(), dtlsState::failed);
    }
}

TEST(DtlsServer, SendsALostFlightAgainOnceItsTimerHasRunOut) {
    link l(phoneIdentity());
    l.browser.step();  // its ClientHello
    l.passToServer();
    ASSERT_FALSE(l.toBrowser.empty());
    const std::deque<datagram> first = l.toBrowser;
    l.toBrowser.clear();  // lost on the way

    l.serverNow += 150ms;
    l.server.tick();
    EXPECT_TRUE(l.toBrowser.empty()) << "before the first 200 ms";
    l.serverNow += 100ms;
    l.server.tick();
    ASSERT_EQ(l.toBrowser.size(), first.size());
    l.run();
    EXPECT_EQ(l.server.state(), dtlsState::connected) << l.server.failure();
    EXPECT_TRUE(l.server.keys());
}

TEST(DtlsServer, GivesUpWhenThePhoneFallsSilentMidHandshake) {
    link l(phoneIdentity());
    l.browser.step();
    l.passToServer();
    std::size_t flights = 0;
    for (int i = 0; i < 200 && l.server.state() == dtlsState::handshaking; ++i) {
        l.serverNow += 50ms;
        l.server.tick();
        if (!l.toBrowser.empty()) ++flights;
        l.toBrowser.clear();
    }
    EXPECT_EQ(l.server.state(), dtlsState::failed);
    EXPECT_EQ(l.server.failure(), "the phone did not finish the handshake in time");
    EXPECT_GE(flights, 3u);
}

TEST(DtlsServer, NoiseNeitherConnectsNorBreaksIt) {
    const std::vector<datagram> noise = {
        {},
        {0x16},
        {0x16, 0xfe, 0xfd},                                                  // a record header cut short
        {0x16, 0xfe, 0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff},              // claims 64 KiB
        {0x16, 0xfe, 0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 1, 0, 0, 0},        // a ClientHello of nothing
        {0x17, 0xfe, 0xfd, 0, 1, 0, 0, 0, 0, 0, 1, 0, 3, 'a', 'b', 'c'},     // data before any keys
        {0x15, 0xfe, 0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 40},             // a fatal alert in clear
        datagram(1500, 0xa5),
        {0x80, 0x6f, 0, 1, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78},              // RTP, not DTLS
    };
    for (std::size_t i = 0; i < noise.size(); ++i) {
        SCOPED_TRACE(i);
        link l(phoneIdentity());
        l.server.receive(noise[i]);
        l.serverNow += 5s;
        l.server.tick();
        EXPECT_NE(l.server.state(), dtlsState::connected);
        EXPECT_FALSE(l.server.keys());
    }

    // The same noise after the handshake is dropped record by record.
    link l(phoneIdentity());
    l.run();
    ASSERT_EQ(l.server.state(), dtlsState::connected);
    const auto keys = l.server.keys();
    for (const datagram& d : noise) l.server.receive(d);
    EXPECT_EQ(l.server.state(), dtlsState::connected) << l.server.failure();
    ASSERT_TRUE(l.server.keys());
    EXPECT_EQ(l.server.keys()->local, keys->local);
}

TEST(DtlsServer, DropsApplicationDataAndClosesOnCloseNotify) {
    link l(phoneIdentity());
    l.run();
    ASSERT_EQ(l.server.state(), dtlsState::connected);
    ASSERT_GT(l.browser.write({'h', 'i'}), 0);
    l.passToServer();
    EXPECT_EQ(l.server.state(), dtlsState::connected);
    EXPECT_TRUE(l.toBrowser.empty());

    ASSERT_EQ(l.browser.closeNotify(), 0);
    l.passToServer();
    EXPECT_EQ(l.server.state(), dtlsState::closed);
    EXPECT_EQ(l.server.failure(), "");
    EXPECT_FALSE(l.server.keys());
}

TEST(DtlsServer, MissingPartsAreAnError) {
    ASSERT_TRUE(agentIdentity());
    const auto send = [](std::span<const std::uint8_t>) {};
    const auto clock = [] { return std::chrono::steady_clock::time_point{}; };
    EXPECT_FALSE(dtlsServer::create(nullptr, {}, send, clock));
    EXPECT_FALSE(dtlsServer::create(agentIdentity(), {}, nullptr, clock));
    EXPECT_FALSE(dtlsServer::create(agentIdentity(), {}, send, nullptr));
    EXPECT_TRUE(dtlsServer::create(agentIdentity(), {}, send, clock));
}

}  // namespace
