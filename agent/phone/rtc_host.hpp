// The agent's WebRTC side: one UDP socket on the port number of the HTTP server, the DTLS
// identity of this run, the Opus encoder, and one rtcPeer per phone that sent an offer.
// The hub hands it every packet (audioTap); it encodes each once, for all the phones that
// hear the sound over WebRTC, and sends the same payload to each under its own SRTP context.
//
// Datagrams are told apart by their first byte (RFC 7983): STUN checks are answered when
// they name a peer's credentials and carry its integrity; DTLS and SRTCP are taken only
// from addresses whose checks passed. Everything here runs on the network thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "hub/hub.hpp"
#include "phone/rtc_audio_frames.hpp"
#include "phone/rtc_peer.hpp"
#include "rtc/dtls_identity.hpp"
#include "rtc/opus_encoder.hpp"
#include "system/owner_check.hpp"
#include "text/error.hpp"

namespace lirvano {

class rtcHost final : public audioTap {
public:
    using udp = boost::asio::ip::udp;
    using clock = std::chrono::steady_clock;

    // Phones with a track at once: each costs the sending of every packet.
    static constexpr std::size_t peerLimit = 64;
    // How often the peers' timers are looked at (the handshake's retransmissions among them).
    static constexpr auto tickEvery = std::chrono::milliseconds(50);
    // The loss the encoder codes for once a phone lost any: from about 8 % on, libopus puts
    // each frame's redundancy into the next packet (in-band FEC) even in music.
    static constexpr int expectedLossFloor = 10;
    // Beyond this much loss more redundancy in each packet no longer pays.
    static constexpr int expectedLossLimit = 30;

    // Takes an open, bound UDP socket of the network thread's io_context; makes the DTLS
    // identity and the encoder. `now` is the peers' clock (tests give their own); benches
    // weigh other encoder settings.
    static Result<std::unique_ptr<rtcHost>> open(udp::socket socket,
                                                 std::function<clock::time_point()> now = clock::now,
                                                 const rtc::opusSettings& settings = {});
    ~rtcHost();
    rtcHost(const rtcHost&) = delete;
    rtcHost& operator=(const rtcHost&) = delete;

    // On the network thread, before the first offer: receiving begins (the tick with the
    // first peer).
    void start();

    // The answer to the phone's offer, naming `local` (the address the phone reached the agent
    // at) as the one candidate; a peer the phone had is replaced. The error says why the
    // offer is refused.
    Result<std::string> answer(client& phone, std::string_view offer, const boost::asio::ip::address& local);
    // The phone's peer, if any, is gone.
    void drop(client& phone);
    std::size_t peerCount() const { return peers.size(); }
    // The packet loss the encoder codes for now, in percent: the most any listening phone
    // reported.
    int expectedLoss() const { return encoder.expectedLoss(); }

    // A stream at a rate rtcAudioFrames does not take is not sent: the page then plays the
    // WebSocket stream.
    void audioPacket(std::string_view packet, int rate) override;

private:
    rtcHost(udp::socket socket, std::uint16_t port, std::shared_ptr<const rtc::dtlsIdentity> identity,
            rtc::opusEncoder encoder, int bitrate, std::function<clock::time_point()> now);

    void receiveNext();
    void received(std::span<const std::uint8_t> datagram, const udp::endpoint& from);
    void answerCheck(std::span<const std::uint8_t> datagram, const udp::endpoint& from);
    rtcPeer* peerAt(const udp::endpoint& from);
    void tickNext();
    void tick();
    void sendTo(const udp::endpoint& to, std::span<const std::uint8_t> datagram);

    udp::socket socket;
    const std::uint16_t port;
    std::shared_ptr<const rtc::dtlsIdentity> identity;
    rtc::opusEncoder encoder;
    const int bitrate;  // the encoder's, told in the answers
    const std::function<clock::time_point()> now;
    boost::asio::steady_timer ticker;
    bool ticking = false;    // a tick is due: while there are peers
    bool receiving = false;  // a datagram is waited for
    std::uint32_t timestampBase = 0;

    std::vector<std::unique_ptr<rtcPeer>> peers;
    std::array<std::uint8_t, 2048> inbound{};
    udp::endpoint sender;
    std::vector<std::int16_t> samples;  // the packet's, read out
    rtcAudioFrames frames;
    // Set by the destructor: completions still queued then find the host gone.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    threadOwner owner;  // the network thread
};

}  // namespace lirvano
