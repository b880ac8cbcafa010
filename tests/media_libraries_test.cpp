// The media libraries as each build links them (Debian's on Linux, the MinGW builds of
// scripts/build-media-libs.sh on Windows): each one called once for real, and mbedtls built
// with the DTLS-SRTP pieces the agent relies on.
#include <gtest/gtest.h>

#include <opus.h>
#include <srtp2/srtp.h>

#include <mbedtls/md.h>
#include <mbedtls/ssl.h>
#include <mbedtls/ssl_ciphersuites.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Lets a unique_ptr release the encoder through libopus, so that it is freed even when a failed
// ASSERT returns from the test early.
struct OpusEncoderFree {
    void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};
struct OpusDecoderFree {
    void operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }
};

TEST(MediaLibraries, OpusEncodesAFrameThatDecodesBack) {
    // 480 samples per channel at 48000 Hz last 10 ms, one of the frame lengths Opus accepts.
    constexpr int rate = 48000, channels = 2, frame = 480;
    int error = 0;
    std::unique_ptr<OpusEncoder, OpusEncoderFree> encoder(
        opus_encoder_create(rate, channels, OPUS_APPLICATION_AUDIO, &error));
    ASSERT_EQ(error, OPUS_OK);
    std::unique_ptr<OpusDecoder, OpusDecoderFree> decoder(opus_decoder_create(rate, channels, &error));
    ASSERT_EQ(error, OPUS_OK);

    // Interleaved stereo: the two channels of sample i lie at 2 * i and 2 * i + 1, so one frame
    // takes 960 floats.
    std::vector<float> pcm(frame * channels);
    for (int i = 0; i < frame; ++i)
        pcm[i * channels] = pcm[i * channels + 1] = 0.5f * static_cast<float>(std::sin(i * 2 * 3.14159265 * 440 / rate));
    std::array<unsigned char, 1500> packet{};
    const opus_int32 bytes = opus_encode_float(encoder.get(), pcm.data(), frame, packet.data(), packet.size());
    // A negative result is a libopus error code, and a single byte would be a packet header
    // without any audio behind it.
    ASSERT_GT(bytes, 1);

    std::vector<float> out(frame * channels);
    // The decoder counts samples per channel, so a whole frame comes back as 480 and not 960.
    EXPECT_EQ(opus_decode_float(decoder.get(), packet.data(), bytes, out.data(), frame, 0), frame);
}

struct SrtpDealloc {
    void operator()(srtp_ctx_t* s) const { srtp_dealloc(s); }
};
using Srtp = std::unique_ptr<srtp_ctx_t, SrtpDealloc>;

// Builds a session for one direction, or returns null when libsrtp refuses the policy. The
// direction is a wildcard SSRC type, so the session takes any stream and no SSRC value is set. The
// policy only points into `key`, which has to stay alive while srtp_create runs.
Srtp srtpSession(std::array<unsigned char, 30>& key, srtp_ssrc_type_t direction) {
    srtp_policy_t policy{};
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    policy.ssrc.type = direction;
    policy.key = key.data();
    // The replay window in packets: one that lies 128 or more behind the newest is refused.
    policy.window_size = 128;
    srtp_t session = nullptr;
    if (srtp_create(&session, &policy) != srtp_err_status_ok) return nullptr;
    return Srtp(session);
}

TEST(MediaLibraries, SrtpProtectsAPacketThatTheOtherSideUnprotects) {
    // Idempotent, and never shut down here: other tests of the process may use libsrtp2.
    ASSERT_EQ(srtp_init(), srtp_err_status_ok);
    std::array<unsigned char, 30> key{};  // 16 bytes of key, 14 of salt
    // Gives each byte a different value: 1, 8, 15 and so on up to 204.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 7 + 1);
    // Both sides get the same key and differ only in direction, as the two ends of one stream do.
    Srtp sender = srtpSession(key, ssrc_any_outbound);
    Srtp receiver = srtpSession(key, ssrc_any_inbound);
    ASSERT_TRUE(sender && receiver);

    // RTP header: version 2, payload type 111, sequence 1, timestamp 960, SSRC 0x11223344.
    const std::vector<unsigned char> rtp = {0x80, 0x6f, 0x00, 0x01, 0x00, 0x00, 0x03, 0xc0,
                                            0x11, 0x22, 0x33, 0x44, 'o',  'p',  'u',  's'};
    // srtp_protect encrypts in place and appends its tag, so the buffer needs room behind the
    // packet. `length` carries the real size in and out: 16 bytes before, 26 after.
    std::vector<unsigned char> packet(rtp.size() + SRTP_MAX_TRAILER_LEN);
    std::memcpy(packet.data(), rtp.data(), rtp.size());
    int length = static_cast<int>(rtp.size());
    ASSERT_EQ(srtp_protect(sender.get(), packet.data(), &length), srtp_err_status_ok);
    EXPECT_EQ(length, static_cast<int>(rtp.size()) + 10);  // the 80-bit tag
    // The 12 header bytes stay readable in SRTP, so the encrypted payload starts at byte 12.
    EXPECT_NE(std::memcmp(packet.data() + 12, "opus", 4), 0);

    ASSERT_EQ(srtp_unprotect(receiver.get(), packet.data(), &length), srtp_err_status_ok);
    // Unprotecting has checked and removed the tag and set `length` back to 16, so only that part
    // of the larger buffer is compared.
    EXPECT_EQ(std::vector<unsigned char>(packet.begin(), packet.begin() + length), rtp);
}

std::string hex(const unsigned char* p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    // The high four bits come first: 0xb6 gives "b6".
    for (std::size_t i = 0; i < n; ++i) (s += digits[p[i] >> 4]) += digits[p[i] & 15];
    return s;
}

TEST(MediaLibraries, MbedtlsHmacSha1GivesTheRfc2202Digests) {
    struct Case {
        std::string key, data, digest;
    };
    // The keys fall on both sides of SHA-1's 64-byte block. Those of 20 and 4 bytes are padded,
    // while the one of 80 bytes is hashed first, which is a separate path in HMAC.
    const std::vector<Case> cases = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    };
    const mbedtls_md_info_t* sha1 = mbedtls_md_info_from_type(MBEDTLS_MD_SHA1);
    ASSERT_NE(sha1, nullptr);
    for (const auto& c : cases) {
        std::array<unsigned char, 20> digest{};
        ASSERT_EQ(mbedtls_md_hmac(sha1, reinterpret_cast<const unsigned char*>(c.key.data()), c.key.size(),
                                  reinterpret_cast<const unsigned char*>(c.data.data()), c.data.size(), digest.data()),
                  0);
        EXPECT_EQ(hex(digest.data(), digest.size()), c.digest) << c.data;
    }
}

// Ties init and free to the scope, so that a failed ASSERT cannot leave the config behind.
struct SslConfig {
    mbedtls_ssl_config conf;
    SslConfig() { mbedtls_ssl_config_init(&conf); }
    ~SslConfig() { mbedtls_ssl_config_free(&conf); }
};
struct SslContext {
    mbedtls_ssl_context ssl;
    SslContext() { mbedtls_ssl_init(&ssl); }
    ~SslContext() { mbedtls_ssl_free(&ssl); }
};

// Has the signature mbedtls expects and drops the keys it is given. The test registers it but runs
// no handshake, so it is not called here.
int exportNothing(void*, const unsigned char*, const unsigned char*, size_t, size_t, size_t,
                  const unsigned char[32], const unsigned char[32], mbedtls_tls_prf_types) {
    return 0;
}

TEST(MediaLibraries, MbedtlsSetsUpADtlsSrtpSession) {
    SslConfig config;  // declared first: the context refers to it and is freed before it
    SslContext context;
    ASSERT_EQ(mbedtls_ssl_config_defaults(&config.conf, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_DATAGRAM,
                                          MBEDTLS_SSL_PRESET_DEFAULT),
              0);
    // The profile list ends at the UNSET entry. mbedtls keeps the pointer instead of copying the
    // list, so the array has to outlive the config, which `static` ensures.
    static const mbedtls_ssl_srtp_profile profiles[] = {MBEDTLS_TLS_SRTP_AES128_CM_HMAC_SHA1_80,
                                                        MBEDTLS_TLS_SRTP_UNSET};
    EXPECT_EQ(mbedtls_ssl_conf_dtls_srtp_protection_profiles(&config.conf, profiles), 0);
    mbedtls_ssl_conf_export_keys_ext_cb(&config.conf, exportNothing, nullptr);
    // The lookup goes by name among the suites compiled into the library; null means that this
    // build lacks it.
    EXPECT_NE(mbedtls_ssl_ciphersuite_from_string("TLS-ECDHE-ECDSA-WITH-AES-128-GCM-SHA256"), nullptr);
    EXPECT_EQ(mbedtls_ssl_setup(&context.ssl, &config.conf), 0);
}

}  // namespace
