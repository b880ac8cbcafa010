// One phone's WebRTC track as the agent serves it, ICE-lite: the phone's browser sends the
// connectivity checks and the agent answers them (rtc_host.cpp); the addresses whose checks
// passed are the only ones the peer takes datagrams from. Over the nominated one the DTLS
// handshake gives the SRTP keys, and then the Opus packets go out, each under this phone's
// own SRTP context, with a sender report once a second. The network thread's alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "hub/phone_queue.hpp"
#include "rtc/dtls_identity.hpp"
#include "rtc/dtls_server.hpp"
#include "rtc/srtp_session.hpp"
#include "system/owner_check.hpp"

namespace lirvano {

// What the answer told the phone, and what its offer told the agent.
struct rtcPeerSetup {
    std::string localUfrag, localPwd;  // the agent's ICE credentials for this phone
    std::string remoteUfrag;           // the phone's
    rtc::certificateFingerprint remoteFingerprint{};  // sha-256 of the phone's DTLS certificate
    std::uint8_t payloadType = 111;               // Opus, as the phone's offer numbered it
    std::uint32_t ssrc = 0;
    std::uint16_t firstSequence = 0;
    std::string cname;
};

class rtcPeer {
public:
    using clock = std::chrono::steady_clock;
    using endpoint = boost::asio::ip::udp::endpoint;
    using sendFn = std::function<void(const endpoint&, std::span<const std::uint8_t>)>;

    // Without a passing check for this long the phone is taken to be gone (RFC 7675's consent
    // lasts 30 s; browsers check every few seconds).
    static constexpr auto consentLasts = std::chrono::seconds(30);
    static constexpr auto reportEvery = std::chrono::seconds(1);
    // Addresses a phone's checks may come from (its interfaces, IPv4 and IPv6).
    static constexpr std::size_t addressLimit = 8;

    // The error says why the handshake could not be set up.
    static Result<std::unique_ptr<rtcPeer>> create(client& phone, rtcPeerSetup setup,
                                                   std::shared_ptr<const rtc::dtlsIdentity> identity, sendFn send,
                                                   std::function<clock::time_point()> now = clock::now);
    rtcPeer(const rtcPeer&) = delete;
    rtcPeer& operator=(const rtcPeer&) = delete;

    client& phone;
    const rtcPeerSetup setup;

    // A binding request from `from` passed its integrity check; a nominated one becomes the
    // address the sound goes to.
    void checked(const endpoint& from, bool nominated);
    bool knows(const endpoint& from) const;

    void dtlsDatagram(const endpoint& from, std::span<const std::uint8_t> datagram);
    // The phone's SRTCP: its receiver reports tell the loss it sees.
    void rtcpDatagram(std::span<const std::uint8_t> datagram);
    // The most loss (in percent of this track's packets) the phone's reports told of over
    // the last lossRemembered; 0 when none lost any.
    int recentLoss() const;
    static constexpr auto lossRemembered = std::chrono::seconds(30);

    // The phone asks for the sound over this track and the keys are there.
    bool wantsAudio() const;
    // One Opus packet; `timestamp` counts 48 kHz samples.
    void sendAudio(std::span<const std::uint8_t> opus, std::uint32_t timestamp);

    // The handshake's retransmissions, the sender report, the consent.
    void tick();
    // The consent ran out or the handshake failed: the peer is to be dropped. Why, for the
    // log.
    std::optional<std::string> gone() const;
    bool connected() const { return srtp.has_value(); }

private:
    rtcPeer(client& phone, rtcPeerSetup setup, sendFn send, std::function<clock::time_point()> now);

    void sendReport(clock::time_point at);
    void sendTo(std::span<const std::uint8_t> datagram) const;

    sendFn send;
    std::function<clock::time_point()> now;
    std::optional<rtc::dtlsServer> dtls;  // made right after the peer, which it sends through
    std::optional<rtc::srtpSession> srtp;  // once the handshake gave the keys

    std::vector<endpoint> addresses;  // whose checks passed, oldest first
    std::optional<endpoint> target;   // where the sound and the handshake's answers go
    clock::time_point born;
    std::optional<clock::time_point> lastCheck;

    std::uint16_t sequence;
    bool sentAny = false;
    std::uint32_t lastTimestamp = 0;
    clock::time_point lastSent{};
    std::uint32_t packets = 0, octets = 0;
    int lossPercent = 0;                    // the most of the reports since lastLossAt's window began
    std::optional<clock::time_point> lastLossAt;  // the last report that told of a loss
    clock::time_point nextReport{};
    std::vector<std::uint8_t> out;  // the datagram being built
    threadOwner owner;              // the network thread
};

}  // namespace lirvano
