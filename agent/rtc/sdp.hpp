// The session descriptions of the audio over WebRTC: the phone's browser offers one
// receive-only audio transceiver, the agent reads what it needs from that offer and answers
// as an ICE-lite host that sends one Opus track, is the DTLS server, and bundles that track
// with RTCP on one port. Everything else the offer holds is refused in the answer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/error.hpp"

namespace lirvano::sdp {

// What the agent takes from an offer. The transport attributes are those in force on the
// audio line the agent answers: a media-level ice-ufrag, ice-pwd, fingerprint or setup
// replaces the session-level one.
struct offer {
    std::string iceUfrag, icePwd;
    std::vector<std::uint8_t> fingerprint;  // the sha-256 digest, 32 bytes
    std::string setup;                      // "actpass" or "active"

    struct mediaLine {
        std::string kind;      // audio, video, application, ... as written
        std::string mid;       // "" when the line has none
        std::string protocol;  // UDP/TLS/RTP/SAVPF, UDP/DTLS/SCTP, ...
        std::vector<std::string> formats;  // the m-line's formats, in its order
        bool enabled = false;  // a port other than 0, or a=bundle-only
        int opusPayloadType = -1;  // a format with rtpmap opus/48000/2; -1 when none
        std::string opusFmtp;      // that format's fmtp parameters, as written
        bool rtcpMux = false;
        bool receives = false;  // the offerer receives on it: recvonly or sendrecv
    };
    std::vector<mediaLine> media;  // in the offer's order
    std::size_t audioIndex = 0;     // the line the agent answers with its Opus track
    std::vector<std::string> bundle;  // the mids of the first a=group:BUNDLE
};

// The limits an offer must keep; browsers stay far below them.
inline constexpr std::size_t maxOfferBytes = 64 * 1024;
inline constexpr std::size_t maxOfferLines = 4096;
inline constexpr std::size_t maxOfferMediaLines = 64;

// Reads an offer (CRLF or bare LF line ends) and checks that the agent can answer it: ICE
// credentials made of ice-chars (ufrag 4 to 256, pwd 22 to 256), a sha-256 fingerprint, a
// DTLS role that leaves the server role to the agent (actpass or active), and an enabled
// audio line over UDP/TLS/RTP/SAVPF with opus/48000/2 on which the offerer receives, with
// rtcp-mux. The first enabled audio line with Opus is the one answered. Safe for any bytes:
// anything that is not well-formed SDP within the limits above is refused, with a short
// sentence for the log.
Result<offer> readOffer(std::string_view text);

// What the agent puts into its answer besides what the offer decides.
struct answerFacts {
    std::string iceUfrag, icePwd;
    std::string fingerprint;  // of our DTLS certificate: sha-256 as "AB:CD:..." (formatFingerprint)
    std::uint32_t ssrc = 0;
    std::string cname;
    std::string streamId, trackId;
    std::uint64_t sessionId = 0;
    struct candidate {
        std::string address;  // a numeric IPv4 or IPv6 address, without brackets or zone
        std::uint16_t port = 0;
    };
    std::vector<candidate> candidates;  // in the order of preference
    int maxAverageBitrate = 128000;     // bit/s, held to Opus's 6000 to 510000
};

// The answer to an offer readOffer accepted, with CRLF line ends. The answered audio line
// sends Opus (10 ms, in-band FEC, stereo) and carries the candidates; every other line is
// refused as RFC 3264 says (port 0, a=inactive, left out of BUNDLE). The strings of the facts
// are written as they are: they must not hold line breaks. A candidate whose address is not
// a plain numeric address is left out.
std::string writeAnswer(const offer& offered, const answerFacts& facts);

// A digest as the fingerprint attribute writes it: upper-case hex pairs joined by colons.
std::string formatFingerprint(std::span<const std::uint8_t> digest);
// The digest back from such a text (either case of hex); nullopt when it is not one.
std::optional<std::vector<std::uint8_t>> readFingerprint(std::string_view text);

// ICE credentials of the agent's own, from the ice-char set [A-Za-z0-9+/].
struct iceCredentials {
    std::string ufrag;  // 8 chars: 48 bits
    std::string pwd;    // 24 chars: 144 bits
};
inline constexpr std::size_t iceCredentialBytes = 32;
// Each byte makes one char; 64 divides 256, so every char is equally likely.
iceCredentials iceCredentialsFrom(const std::array<std::uint8_t, iceCredentialBytes>& random);
// The same from the OS's secure random source.
Result<iceCredentials> newIceCredentials();

}  // namespace lirvano::sdp
