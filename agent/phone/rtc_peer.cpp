#include "phone/rtc_peer.hpp"

#include <algorithm>

#include "rtc/rtcp.hpp"
#include "rtc/rtp.hpp"
#include "system/log.hpp"

namespace lirvano {

Result<std::unique_ptr<rtcPeer>> rtcPeer::create(client& phone, rtcPeerSetup setup,
                                                 std::shared_ptr<const rtc::dtlsIdentity> identity, sendFn send,
                                                 std::function<clock::time_point()> now) {
    std::unique_ptr<rtcPeer> peer(new rtcPeer(phone, std::move(setup), std::move(send), std::move(now)));
    rtcPeer* self = peer.get();
    Result<rtc::dtlsServer> dtls = rtc::dtlsServer::create(
        std::move(identity), peer->setup.remoteFingerprint, [self](std::span<const std::uint8_t> d) { self->sendTo(d); },
        peer->now);
    if (!dtls) return dtls.error();
    peer->dtls.emplace(std::move(*dtls));
    return peer;
}

rtcPeer::rtcPeer(client& phone, rtcPeerSetup setupIn, sendFn sendIn, std::function<clock::time_point()> nowIn)
    : phone(phone),
      setup(std::move(setupIn)),
      send(std::move(sendIn)),
      now(std::move(nowIn)),
      born(now()),
      sequence(setup.firstSequence) {}

void rtcPeer::checked(const endpoint& from, bool nominated) {
    owner.check();
    lastCheck = now();
    if (!knows(from)) {
        if (addresses.size() == addressLimit) addresses.erase(addresses.begin());
        addresses.push_back(from);
    }
    if (nominated || !target) target = from;
}

bool rtcPeer::knows(const endpoint& from) const {
    return std::find(addresses.begin(), addresses.end(), from) != addresses.end();
}

// The browser starts the handshake over the pair it picked; the answers go back there even
// before it nominated that pair.
void rtcPeer::dtlsDatagram(const endpoint& from, std::span<const std::uint8_t> datagram) {
    owner.check();
    if (!target) target = from;
    dtls->receive(datagram);
    if (srtp || dtls->state() != rtc::dtlsState::connected) return;
    const std::optional<rtc::srtpKeys> keys = dtls->keys();
    if (!keys) return;
    Result<rtc::srtpSession> session = rtc::srtpSession::create(*keys);
    if (!session) {
        logLine("WebRTC " + phone.addr + ": " + session.error().message());
        return;
    }
    srtp.emplace(std::move(*session));
    logLine("WebRTC tersambung: " + phone.addr);
}

void rtcPeer::rtcpDatagram(std::span<const std::uint8_t> datagram) {
    owner.check();
    if (!srtp) return;
    std::vector<std::uint8_t> packet(datagram.begin(), datagram.end());
    if (!srtp->unprotectRtcp(packet)) return;
    const std::optional<rtc::rtcpSummary> summary = rtc::readRtcp(packet);
    if (!summary) return;
    const clock::time_point at = now();
    for (const rtc::reportBlock& block : summary->reports) {
        if (block.ssrc != setup.ssrc || block.fractionLost == 0) continue;
        const int percent = std::max(1, (block.fractionLost * 100 + 128) / 256);
        lossPercent = recentLoss() > 0 ? std::max(lossPercent, percent) : percent;
        lastLossAt = at;
    }
}

// A link that loses a packet now and then reports none lost in most seconds: its loss is
// remembered for a while, so that the encoder does not switch its FEC on and off.
int rtcPeer::recentLoss() const {
    if (!lastLossAt || now() - *lastLossAt > lossRemembered) return 0;
    return lossPercent;
}

bool rtcPeer::wantsAudio() const { return srtp.has_value() && target.has_value() && phone.audio && phone.audioOverRtc; }

void rtcPeer::sendAudio(std::span<const std::uint8_t> opus, std::uint32_t timestamp) {
    owner.check();
    if (!wantsAudio()) return;
    const rtc::rtpHeader header{setup.payloadType, !sentAny, sequence++, timestamp, setup.ssrc};
    rtc::writeRtp(header, opus, out);
    if (!srtp->protectRtp(out)) return;
    sendTo(out);
    sentAny = true;
    lastTimestamp = timestamp;
    lastSent = now();
    ++packets;
    octets += static_cast<std::uint32_t>(opus.size());
}

// The report maps the stream's timestamps to the wall clock: the last packet's timestamp
// moved on by the time since it was sent.
void rtcPeer::sendReport(clock::time_point at) {
    const auto sinceLast = std::chrono::duration_cast<std::chrono::microseconds>(at - lastSent).count();
    const auto ahead = static_cast<std::uint32_t>(std::max<std::int64_t>(0, sinceLast) * 48 / 1000);
    const rtc::senderReport report{setup.ssrc, rtc::ntpFromSystem(std::chrono::system_clock::now()),
                                   lastTimestamp + ahead, packets, octets};
    rtc::writeSenderReport(report, setup.cname, out);
    if (!srtp->protectRtcp(out)) return;
    sendTo(out);
}

void rtcPeer::tick() {
    owner.check();
    const clock::time_point at = now();
    if (!srtp) dtls->tick();
    if (srtp && sentAny && at >= nextReport) {
        nextReport = at + reportEvery;
        sendReport(at);
    }
}

std::optional<std::string> rtcPeer::gone() const {
    const clock::time_point at = now();
    if (dtls->state() == rtc::dtlsState::failed) return "DTLS: " + dtls->failure();
    if (dtls->state() == rtc::dtlsState::closed) return std::string("HP menutup DTLS");
    if (at - lastCheck.value_or(born) > consentLasts) return std::string("tidak ada cek ICE selama 30 s");
    return std::nullopt;
}

void rtcPeer::sendTo(std::span<const std::uint8_t> datagram) const {
    if (target) send(*target, datagram);
}

}  // namespace lirvano
