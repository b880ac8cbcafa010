#include "rtc/srtp_session.hpp"

#include <string>
#include <utility>

#include <srtp2/srtp.h>

namespace lirvano::rtc {

static_assert(srtpTrailerRoom == SRTP_MAX_TRAILER_LEN);

namespace {

// Packets beyond this are not ours to send or take (the path's MTU is far below it), and
// it keeps every length within libsrtp's int.
constexpr std::size_t largestPacket = 0xffff;

// libsrtp's global state (its crypto kernel) is set up once per process; a function-local
// static makes the first call the only one, whichever thread makes it.
srtp_err_status_t libraryReady() {
    static const srtp_err_status_t status = srtp_init();
    return status;
}

Error srtpFailure(const char* step, srtp_err_status_t status) {
    return Error(std::string(step) + ": libsrtp error " + std::to_string(static_cast<int>(status)),
                 static_cast<std::int64_t>(status));
}

// RFC 5764 4.1.2: the profile sets the RTP tag; SRTCP keeps its 80-bit tag under both.
srtp_policy_t policyFor(srtpProfile profile, srtp_ssrc_type_t direction, const std::uint8_t* keyAndSalt) {
    srtp_policy_t policy{};
    if (profile == srtpProfile::aes128CmHmacSha1_32)
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtp);
    else
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    policy.ssrc.type = direction;
    policy.key = const_cast<std::uint8_t*>(keyAndSalt);  // libsrtp copies it and never writes it
    policy.next = nullptr;
    return policy;
}

// Runs one of libsrtp's in-place calls with room for its trailer behind the packet, and
// leaves the packet as it was when the call refuses it.
template <class Call>
bool inPlace(std::vector<std::uint8_t>& packet, Call call) {
    if (packet.empty() || packet.size() > largestPacket) return false;
    const std::size_t original = packet.size();
    packet.resize(original + srtpTrailerRoom);
    int length = static_cast<int>(original);
    if (call(packet.data(), &length) != srtp_err_status_ok) {
        packet.resize(original);
        return false;
    }
    packet.resize(static_cast<std::size_t>(length));
    return true;
}

}  // namespace

void srtpSession::sessionDeleter::operator()(srtp_ctx_t_* session) const { srtp_dealloc(session); }

srtpSession::srtpSession(sessionPtr outbound, sessionPtr inbound)
    : outbound(std::move(outbound)), inbound(std::move(inbound)) {}

Result<srtpSession> srtpSession::create(const srtpKeys& keys) {
    if (srtp_err_status_t status = libraryReady()) return srtpFailure("srtp init", status);
    const srtp_policy_t ours = policyFor(keys.profile, ssrc_any_outbound, keys.local.data());
    const srtp_policy_t theirs = policyFor(keys.profile, ssrc_any_inbound, keys.remote.data());
    srtp_t out = nullptr;
    if (srtp_err_status_t status = srtp_create(&out, &ours)) return srtpFailure("srtp outbound", status);
    sessionPtr outbound(out);
    srtp_t in = nullptr;
    if (srtp_err_status_t status = srtp_create(&in, &theirs)) return srtpFailure("srtp inbound", status);
    return srtpSession(std::move(outbound), sessionPtr(in));
}

bool srtpSession::protectRtp(std::vector<std::uint8_t>& packet) {
    if (!outbound) return false;
    return inPlace(packet, [&](std::uint8_t* data, int* length) { return srtp_protect(outbound.get(), data, length); });
}

bool srtpSession::protectRtcp(std::vector<std::uint8_t>& packet) {
    if (!outbound) return false;
    return inPlace(packet, [&](std::uint8_t* data, int* length) { return srtp_protect_rtcp(outbound.get(), data, length); });
}

bool srtpSession::unprotectRtcp(std::vector<std::uint8_t>& packet) {
    if (!inbound) return false;
    return inPlace(packet, [&](std::uint8_t* data, int* length) { return srtp_unprotect_rtcp(inbound.get(), data, length); });
}

}  // namespace lirvano::rtc
