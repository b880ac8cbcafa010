#include "phone/rtc_host.hpp"

#include <algorithm>

#include "rtc/rtp.hpp"
#include "rtc/sdp.hpp"
#include "rtc/stun.hpp"
#include "system/log.hpp"
#include "system/random.hpp"

namespace lirvano {
namespace {

using udp = boost::asio::ip::udp;

// A packet as the hub frames it: the sequence number, then 10 ms of stereo samples,
// little-endian.
constexpr std::size_t sequenceBytes = 4;
constexpr std::size_t stereoFrameBytes = 4;

std::uint32_t littleEndian32(const unsigned char* b) {
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

template <class T>
Result<T> randomValue() {
    T value{};
    if (Error err = secureRandomBytes(&value, sizeof value)) return err;
    return value;
}

// A dual-stack socket sees IPv4 phones as ::ffff:a.b.c.d; the phone itself knows its IPv4
// address.
boost::asio::ip::address plainAddress(const boost::asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
    }
    return a;
}

// RFC 7983: the first byte of a datagram tells its protocol.
enum class datagramKind { stun, dtls, rtp, other };

datagramKind kindOf(std::span<const std::uint8_t> d) {
    if (d.empty()) return datagramKind::other;
    if (d[0] <= 3) return datagramKind::stun;
    if (d[0] >= 20 && d[0] <= 63) return datagramKind::dtls;
    if (d[0] >= 128 && d[0] <= 191) return datagramKind::rtp;
    return datagramKind::other;
}

// A port-unreachable answer to an earlier send shows up as a reset on Windows (as a refusal
// on Linux), and a datagram larger than the buffer as a truncation: none of them ends
// receiving.
bool passingError(const boost::system::error_code& ec) {
    return ec == boost::asio::error::connection_reset || ec == boost::asio::error::connection_refused ||
           ec == boost::asio::error::message_size;
}

}  // namespace

Result<std::unique_ptr<rtcHost>> rtcHost::open(udp::socket socket, std::function<clock::time_point()> now,
                                               const rtc::opusSettings& settings) {
    Result<std::shared_ptr<const rtc::dtlsIdentity>> identity = rtc::dtlsIdentity::create();
    if (!identity) return Error::wrap("WebRTC", identity.error());
    Result<rtc::opusEncoder> encoder = rtc::opusEncoder::create(settings);
    if (!encoder) return Error::wrap("WebRTC", encoder.error());
    boost::system::error_code ec;
    socket.non_blocking(true, ec);
    const udp::endpoint bound = ec ? udp::endpoint() : socket.local_endpoint(ec);
    if (ec) return Error("WebRTC: " + ec.message());
    return std::unique_ptr<rtcHost>(
        new rtcHost(std::move(socket), bound.port(), std::move(*identity), std::move(*encoder), settings.bitrate,
                    std::move(now)));
}

rtcHost::rtcHost(udp::socket socketIn, std::uint16_t portIn, std::shared_ptr<const rtc::dtlsIdentity> identityIn,
                 rtc::opusEncoder encoderIn, int bitrateIn, std::function<clock::time_point()> nowIn)
    : socket(std::move(socketIn)),
      port(portIn),
      identity(std::move(identityIn)),
      encoder(std::move(encoderIn)),
      bitrate(bitrateIn),
      now(std::move(nowIn)),
      ticker(socket.get_executor()) {
    if (Result<std::uint32_t> base = randomValue<std::uint32_t>()) timestampBase = *base;
}

rtcHost::~rtcHost() {
    *alive = false;
    boost::system::error_code ignored;
    ticker.cancel();
    socket.close(ignored);
}

void rtcHost::start() {
    owner.check();
    receiveNext();
}

Result<std::string> rtcHost::answer(client& phone, std::string_view offerText, const boost::asio::ip::address& local) {
    owner.check();
    Result<sdp::offer> offer = sdp::readOffer(offerText);
    if (!offer) return offer.error();
    drop(phone);
    if (peers.size() >= peerLimit) return Error("terlalu banyak HP lewat WebRTC");
    const sdp::offer::mediaLine& audio = offer->media[offer->audioIndex];

    Result<sdp::iceCredentials> credentials = sdp::newIceCredentials();
    Result<std::uint32_t> ssrc = randomValue<std::uint32_t>();
    Result<std::uint16_t> firstSequence = randomValue<std::uint16_t>();
    Result<std::uint32_t> session = randomValue<std::uint32_t>();
    if (!credentials || !ssrc || !firstSequence || !session) return Error("no random numbers for the answer");

    sdp::answerFacts facts;
    facts.iceUfrag = credentials->ufrag;
    facts.icePwd = credentials->pwd;
    facts.fingerprint = identity->fingerprintText();
    facts.ssrc = *ssrc;
    facts.cname = "lirvano";
    facts.streamId = "lirvano";
    facts.trackId = "audio";
    facts.sessionId = *session;
    facts.candidates.push_back({plainAddress(local).to_string(), port});
    facts.maxAverageBitrate = bitrate;

    rtcPeerSetup setup{credentials->ufrag, credentials->pwd, offer->iceUfrag, {},
                       static_cast<std::uint8_t>(audio.opusPayloadType), *ssrc, *firstSequence, facts.cname};
    if (offer->fingerprint.size() != setup.remoteFingerprint.size()) return Error("the offer's fingerprint is no sha-256");
    std::copy(offer->fingerprint.begin(), offer->fingerprint.end(), setup.remoteFingerprint.begin());
    Result<std::unique_ptr<rtcPeer>> peer = rtcPeer::create(
        phone, std::move(setup), identity,
        [this](const udp::endpoint& to, std::span<const std::uint8_t> d) { sendTo(to, d); }, now);
    if (!peer) return peer.error();
    peers.push_back(std::move(*peer));
    if (!ticking) tickNext();
    if (!receiving) receiveNext();
    return sdp::writeAnswer(*offer, facts);
}

void rtcHost::drop(client& phone) {
    owner.check();
    std::erase_if(peers, [&phone](const std::unique_ptr<rtcPeer>& p) { return &p->phone == &phone; });
}

// Encoded once, only while some phone listens over WebRTC (rtc_audio_frames.hpp says how
// packets become frames and their timestamps).
void rtcHost::audioPacket(std::string_view packet, int rate) {
    owner.check();
    if (packet.size() <= sequenceBytes || (packet.size() - sequenceBytes) % stereoFrameBytes != 0) return;
    if (std::none_of(peers.begin(), peers.end(), [](const auto& p) { return p->wantsAudio(); })) return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(packet.data());
    const std::uint32_t seq = littleEndian32(bytes);
    samples.resize((packet.size() - sequenceBytes) / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const unsigned char* at = bytes + sequenceBytes + 2 * i;
        samples[i] = static_cast<std::int16_t>(at[0] | (at[1] << 8));
    }
    if (!frames.push(seq, rate, samples)) return;
    while (const std::optional<rtcAudioFrames::frame> f = frames.next()) {
        const std::optional<std::span<const std::uint8_t>> opus = encoder.encode(f->samples);
        if (!opus) continue;
        for (const auto& p : peers) p->sendAudio(*opus, timestampBase + f->timestamp);
    }
}

// An out-of-memory failure to wait again (the network thread goes on after one) leaves the
// flag clear, and the next offer or tick waits again.
void rtcHost::receiveNext() {
    socket.async_receive_from(boost::asio::buffer(inbound), sender,
                              [this, alive = alive](boost::system::error_code ec, std::size_t size) {
                                  if (!*alive || ec == boost::asio::error::operation_aborted) return;
                                  if (ec && !passingError(ec)) {
                                      logLine("WebRTC: udp berhenti: " + ec.message());
                                      return;  // for good: nothing waits again
                                  }
                                  receiving = false;
                                  if (!ec) received(std::span(inbound.data(), size), sender);
                                  receiveNext();
                              });
    receiving = true;
}

void rtcHost::received(std::span<const std::uint8_t> datagram, const udp::endpoint& from) {
    owner.check();
    switch (kindOf(datagram)) {
        case datagramKind::stun:
            answerCheck(datagram, from);
            break;
        case datagramKind::dtls:
            if (rtcPeer* p = peerAt(from)) p->dtlsDatagram(from, datagram);
            break;
        case datagramKind::rtp:
            if (rtcPeer* p = peerAt(from); p && rtc::isRtcp(datagram)) p->rtcpDatagram(datagram);
            break;
        case datagramKind::other:
            break;
    }
}

// Only a check that names a peer's credentials and carries its integrity is answered:
// nothing else makes the agent send a byte.
void rtcHost::answerCheck(std::span<const std::uint8_t> datagram, const udp::endpoint& from) {
    const std::optional<stun::bindingRequest> check = stun::readBindingRequest(datagram);
    if (!check) return;
    const std::optional<stun::ufragPair> names = stun::splitUsername(check->username);
    if (!names) return;
    const auto p = std::find_if(peers.begin(), peers.end(), [&](const std::unique_ptr<rtcPeer>& peer) {
        return peer->setup.localUfrag == names->local && peer->setup.remoteUfrag == names->remote;
    });
    if (p == peers.end() || !stun::integrityMatches(datagram, (*p)->setup.localPwd)) return;
    const udp::endpoint mapped(plainAddress(from.address()), from.port());
    sendTo(from, stun::bindingSuccess(check->transaction, mapped, (*p)->setup.localPwd));
    (*p)->checked(from, check->useCandidate);
}

rtcPeer* rtcHost::peerAt(const udp::endpoint& from) {
    for (const auto& p : peers) {
        if (p->knows(from)) return p.get();
    }
    return nullptr;
}

// The tick runs only while there are peers: an agent no phone uses WebRTC with wakes for
// nothing.
void rtcHost::tickNext() {
    ticker.expires_after(tickEvery);
    ticker.async_wait([this, alive = alive](boost::system::error_code ec) {
        if (!*alive || ec == boost::asio::error::operation_aborted) return;
        ticking = false;
        tick();
        if (!peers.empty()) tickNext();
    });
    ticking = true;
}

// The encoder is shared, so it codes for the phone that loses most. While no listening
// phone lost a packet in the last half minute it codes the music in its full-band mode,
// at a fifth of the cost (bench/rtc_fanout_bench.cpp); once one did, with in-band FEC,
// which the lab's lossy links need (bench/wifilab/results/transports/).
void rtcHost::tick() {
    owner.check();
    if (!receiving) receiveNext();
    int loss = 0;
    for (const auto& p : peers) {
        p->tick();
        if (p->wantsAudio()) loss = std::max(loss, p->recentLoss());
    }
    encoder.expectLoss(loss == 0 ? 0 : std::clamp(loss, expectedLossFloor, expectedLossLimit));
    std::erase_if(peers, [](const std::unique_ptr<rtcPeer>& p) {
        const std::optional<std::string> why = p->gone();
        if (why) logLine("WebRTC terputus: " + p->phone.addr + " (" + *why + ")");
        return why.has_value();
    });
}

// Never waits: a datagram the socket cannot take now is lost, as on the air.
void rtcHost::sendTo(const udp::endpoint& to, std::span<const std::uint8_t> datagram) {
    boost::system::error_code ignored;
    socket.send_to(boost::asio::buffer(datagram.data(), datagram.size()), to, 0, ignored);
}

}  // namespace lirvano
