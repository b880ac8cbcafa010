/*
 * Checks reading a browser's SDP offer, writing the agent's answer to it, and the two helpers both
 * rest on: fingerprints and ICE credentials. Offer tests start from recorded browser offers, edit
 * their text with small string helpers and compare the parsed fields or the exact refusal message.
 * Answer tests feed a parsed offer and a fixed set of facts to the writer, then split the text
 * back into session lines and m-sections, so that line order and content can be compared. An edit
 * that does not find its target records a failure, so a changed fixture cannot quietly turn a case
 * into a test of the unedited offer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/sdp.hpp"

namespace {

namespace sdp = lirvano::sdp;

// Binary mode keeps the CRLF line ends as they are on disk, which the edits below search for. A
// file that cannot be opened gives an empty string, which the reader refuses as not SDP.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(LIRVANO_SOURCE_DIR) + "/tests/fixtures/sdp/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The answer test near the end runs over this list. The offer test has its own table with the
// expected values, so a new fixture needs an entry in both to be covered by both.
const std::vector<std::string> fixtureNames = {"chrome_android.sdp", "safari_ios17.sdp", "firefox_recvonly.sdp",
                                               "firefox_sendrecv.sdp", "chrome_audio_datachannel.sdp"};

// Only the first occurrence changes, and some callers count on that to edit one m-section of
// several.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so compiles only in a
    // void function. The text then comes back unchanged with the failure already recorded.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The text without the line that starts with the prefix.
std::string withoutLine(const std::string& text, std::string_view prefix) {
    // The search includes the CRLF before the line, so the prefix matches only at a line's start.
    // The very first line, v=0, can therefore not be removed this way.
    const std::size_t at = text.find(std::string("\r\n") + std::string(prefix));
    EXPECT_NE(at, std::string::npos) << prefix;
    if (at == std::string::npos) return text;
    // Starting at at + 2 skips the CRLF just matched and finds the one that ends the line. That
    // one is kept: in "A\r\nB\r\nC" without B, at is 1 and end is 4, which leaves "A" + "\r\nC".
    // The line removed must have a line end of its own.
    const std::size_t end = text.find("\r\n", at + 2);
    return text.substr(0, at) + text.substr(end);
}

std::vector<std::uint8_t> digestOf(std::string_view hex) {
    auto digest = sdp::readFingerprint(hex);
    EXPECT_TRUE(digest.has_value()) << hex;
    // An unreadable digest becomes an empty vector, so a typing error in a table shows as a failed
    // check instead of a read of an empty optional.
    return digest.value_or(std::vector<std::uint8_t>());
}

// The tables fill this by position, so the order of the fields is part of each entry. The bundle
// holds the mids of the BUNDLE group, and kinds has one entry for each m-line in the offer's
// order.
struct expectedOffer {
    std::string file;
    std::string ufrag, pwd, fingerprint;
    int opusPayloadType;
    std::string opusFmtp;
    std::string mid;
    std::vector<std::string> bundle;
    std::vector<std::string> kinds;
};

TEST(SdpOffer, ReadsWhatEachBrowserOffers) {
    const std::vector<expectedOffer> cases = {
        {"chrome_android.sdp", "Dd0x", "2zgbyXGVgxnh1fFyLlQ+bKDo",
         "17:10:2D:61:60:F3:AA:C0:55:65:5F:62:48:81:0A:64:FF:0C:ED:49:B5:A7:DD:3B:A1:22:54:D1:92:60:86:A1", 111,
         "minptime=10;useinbandfec=1", "0", {"0"}, {"audio"}},
        {"safari_ios17.sdp", "7sFv", "Qm2b3c/Hq4XWn9Lr8kZt0yPa",
         "A3:5C:09:E1:7F:42:B8:6D:D0:13:9A:C4:2E:F5:67:8B:01:BC:3D:E9:54:A2:76:C8:1F:0E:93:D7:28:4B:AF:60", 111,
         "minptime=10;useinbandfec=1", "0", {"0"}, {"audio"}},
        // The fingerprint stands at session level, the credentials at media level.
        {"firefox_recvonly.sdp", "3f9a1c7e", "6a0c52d4e3f1b8e2a7c9d01f4b5e6a73",
         "8C:E2:41:0B:9D:57:F3:16:AA:28:C9:70:3E:D4:85:1B:62:F0:0D:97:4A:BE:13:C5:79:2F:E8:06:B1:5D:A4:3C", 109,
         "maxplaybackrate=48000;stereo=1;useinbandfec=1", "0", {"0"}, {"audio"}},
        // The sha-256 fingerprint follows one of another hash.
        {"firefox_sendrecv.sdp", "9c2e4a1b", "b04e7d19c2a6f385e0d1c47b92a3f6e8",
         "D1:4F:07:A9:3C:62:E8:15:BB:90:2D:C6:71:0E:F4:58:A3:37:9B:DC:06:E1:4A:85:2F:C9:70:1B:D6:38:E5:92", 109,
         "maxplaybackrate=48000;stereo=1;useinbandfec=1", "0", {"0"}, {"audio"}},
        {"chrome_audio_datachannel.sdp", "kR3+", "V5pY0eN8/uTqL2mWc7HbJ4sD",
         "4E:B2:7A:1D:C0:93:55:F8:26:6C:E4:0B:A9:3F:D7:12:88:5E:C1:34:FA:69:0D:B7:72:2A:E6:9D:40:1C:53:8F", 111,
         "minptime=10;useinbandfec=1", "0", {"0", "1"}, {"audio", "application"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto o = sdp::readOffer(fixture(c.file));
        // ASSERT, since every check below reads through o, which holds no offer after a refusal.
        ASSERT_TRUE(o.ok()) << o.error().message();
        EXPECT_EQ(o->iceUfrag, c.ufrag);
        EXPECT_EQ(o->icePwd, c.pwd);
        // Both sides are compared as bytes, so the letter case of the hex in a fixture does not
        // matter.
        EXPECT_EQ(o->fingerprint, digestOf(c.fingerprint));
        EXPECT_EQ(o->setup, "actpass");
        EXPECT_EQ(o->bundle, c.bundle);
        // The sizes must agree before the loop indexes both lists by i, and before media[0] is
        // read further down.
        ASSERT_EQ(o->media.size(), c.kinds.size());
        for (std::size_t i = 0; i < c.kinds.size(); ++i) EXPECT_EQ(o->media[i].kind, c.kinds[i]);
        ASSERT_EQ(o->audioIndex, 0u);
        const auto& audio = o->media[0];
        // The number comes from the offer and is not fixed: the Firefox fixtures use 109 for Opus,
        // the others 111.
        EXPECT_EQ(audio.opusPayloadType, c.opusPayloadType);
        EXPECT_EQ(audio.opusFmtp, c.opusFmtp);
        EXPECT_EQ(audio.mid, c.mid);
        EXPECT_EQ(audio.protocol, "UDP/TLS/RTP/SAVPF");
        EXPECT_TRUE(audio.rtcpMux);
        EXPECT_TRUE(audio.receives);
        EXPECT_TRUE(audio.enabled);
    }
}

TEST(SdpOffer, AcceptsBareLineFeedsAndTheTransportAtEitherLevel) {
    const std::string chrome = fixture("chrome_android.sdp");
    std::string bare;
    for (const char c : chrome)
        if (c != '\r') bare += c;
    // Same offer with every CR dropped: a line may end in LF alone, while a CR that is not
    // followed by LF is refused in a later test.
    const auto lf = sdp::readOffer(bare);
    ASSERT_TRUE(lf.ok()) << lf.error().message();
    EXPECT_EQ(lf->iceUfrag, "Dd0x");

    // A media-level attribute replaces the session-level one; one only at session level holds.
    std::string twoLevels = replaced(chrome, "a=group:BUNDLE 0\r\n",
                                     "a=group:BUNDLE 0\r\na=ice-ufrag:sess\r\na=ice-pwd:sessionsessionsession00\r\n"
                                     "a=setup:active\r\n");
    // The prefix reaches into the value, so this removes the media-level password and leaves the
    // session-level one just inserted. The ufrag and setup now stand at both levels, the password
    // at session level alone.
    twoLevels = withoutLine(twoLevels, "a=ice-pwd:2zgb");
    const auto o = sdp::readOffer(twoLevels);
    ASSERT_TRUE(o.ok()) << o.error().message();
    EXPECT_EQ(o->iceUfrag, "Dd0x");
    EXPECT_EQ(o->icePwd, "sessionsessionsession00");
    EXPECT_EQ(o->setup, "actpass");

    // With active the browser takes the DTLS client role, which still leaves the agent the server
    // role. Passive and holdconn do not, and are refused below.
    const auto active = sdp::readOffer(replaced(chrome, "a=setup:actpass", "a=setup:active"));
    ASSERT_TRUE(active.ok()) << active.error().message();
    EXPECT_EQ(active->setup, "active");
}

TEST(SdpOffer, AnswersTheFirstEnabledAudioWithOpus) {
    const std::string chrome = fixture("chrome_android.sdp");
    const std::size_t audioAt = chrome.find("m=audio");
    // The fixture has a single m-section, so everything from "m=audio" on is one complete section
    // that can be appended several times.
    const std::string head = chrome.substr(0, audioAt), audio = chrome.substr(audioAt);
    const std::string disabled = replaced(audio, "m=audio 9", "m=audio 0");
    // One changed channel count is enough: the line still names opus at 48000, but only
    // opus/48000/2 counts as Opus.
    const std::string withoutOpus = replaced(audio, "opus/48000/2", "opus/48000/1");
    const std::string video = "m=video 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\na=mid:v\r\na=recvonly\r\n";

    // The sections get the indices 0 video, 1 port 0, 2 without usable Opus and 3 good, so the
    // reader has to pass over three for different reasons. The three audio copies share mid 0, and
    // the offer is still accepted.
    const auto o = sdp::readOffer(head + video + disabled + withoutOpus + audio);
    ASSERT_TRUE(o.ok()) << o.error().message();
    ASSERT_EQ(o->media.size(), 4u);
    EXPECT_EQ(o->audioIndex, 3u);
    EXPECT_FALSE(o->media[1].enabled);
    // -1 marks a section without usable Opus. Such a section stays in the media list, because the
    // answer needs a line for it too.
    EXPECT_EQ(o->media[2].opusPayloadType, -1);

    // Port 0 normally means disabled, but together with a=bundle-only the section is on offer and
    // shares another's transport. The section skipped above is now the one chosen.
    const auto bundleOnly = sdp::readOffer(head + video + replaced(disabled, "a=mid:0\r\n", "a=mid:0\r\na=bundle-only\r\n"));
    ASSERT_TRUE(bundleOnly.ok()) << bundleOnly.error().message();
    EXPECT_EQ(bundleOnly->audioIndex, 1u);
}

TEST(SdpOffer, RefusesWhatTheAgentCannotAnswer) {
    const std::string chrome = fixture("chrome_android.sdp");
    std::string manyLines = chrome;
    // These lines are harmless in themselves, so only their number can cause the refusal. The same
    // goes for the 64 video lines below, which make 65 m-lines with the audio.
    for (int i = 0; i < 4096; ++i) manyLines += "a=x\r\n";
    std::string manyMedia = chrome;
    for (int i = 0; i < 64; ++i) manyMedia += "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n";
    const struct {
        // The first string labels a failure, the last is the whole message expected. An edit
        // should break one rule only, because the message shows which check spoke. For example,
        // "short pwd" cuts four characters from a password of 24, and the 20 left are below ICE's
        // minimum of 22. The control byte case passes its length of 4, as a plain literal would
        // end at the NUL.
        std::string what, text, error;
    } cases[] = {
        {"no ufrag", withoutLine(chrome, "a=ice-ufrag:"), "the offer has no ICE credentials"},
        {"no pwd", withoutLine(chrome, "a=ice-pwd:"), "the offer has no ICE credentials"},
        {"short ufrag", replaced(chrome, "a=ice-ufrag:Dd0x", "a=ice-ufrag:Dd0"), "the offer's ICE credentials are malformed"},
        {"short pwd", replaced(chrome, "a=ice-pwd:2zgb", "a=ice-pwd:"), "the offer's ICE credentials are malformed"},
        {"pwd outside ice-char", replaced(chrome, "a=ice-pwd:2z", "a=ice-pwd:-z"), "the offer's ICE credentials are malformed"},
        {"no fingerprint", withoutLine(chrome, "a=fingerprint:"), "the offer has no sha-256 fingerprint"},
        {"sha-1 only", replaced(chrome, "a=fingerprint:sha-256", "a=fingerprint:sha-1"), "the offer has no sha-256 fingerprint"},
        {"short digest", replaced(chrome, ":86:A1\r\n", ":86\r\n"), "the offer's sha-256 fingerprint is malformed"},
        {"digest not hex", replaced(chrome, ":86:A1\r\n", ":86:AZ\r\n"), "the offer's sha-256 fingerprint is malformed"},
        {"setup passive", replaced(chrome, "a=setup:actpass", "a=setup:passive"), "the offer leaves the agent no DTLS server role"},
        {"setup holdconn", replaced(chrome, "a=setup:actpass", "a=setup:holdconn"), "the offer leaves the agent no DTLS server role"},
        {"no setup", withoutLine(chrome, "a=setup:"), "the offer has no DTLS role"},
        {"opus mono", replaced(chrome, "opus/48000/2", "opus/48000"), "the offer has no audio with Opus"},
        {"opus not in m-line", replaced(chrome, "SAVPF 111 63", "SAVPF 63"), "the offer has no audio with Opus"},
        {"audio disabled", replaced(chrome, "m=audio 9", "m=audio 0"), "the offer has no audio with Opus"},
        {"video only", replaced(chrome, "m=audio", "m=video"), "the offer has no audio with Opus"},
        {"sendonly", replaced(chrome, "a=recvonly", "a=sendonly"), "the offer's audio does not receive"},
        {"inactive", replaced(chrome, "a=recvonly", "a=inactive"), "the offer's audio does not receive"},
        {"inactive session", replaced(withoutLine(chrome, "a=recvonly"), "a=group:", "a=inactive\r\na=group:"),
         "the offer's audio does not receive"},
        {"no rtcp-mux", withoutLine(chrome, "a=rtcp-mux"), "the offer's audio has no rtcp-mux"},
        {"plain RTP", replaced(chrome, "UDP/TLS/RTP/SAVPF", "RTP/AVP"), "the offer's audio is not DTLS-SRTP over UDP"},
        {"too large", replaced(chrome, "s=-", "s=" + std::string(64 * 1024, 'x')), "the offer is too large"},
        {"too many lines", manyLines, "the offer has too many lines"},
        {"too many media lines", manyMedia, "the offer has too many media lines"},
        {"empty", "", "the offer is not SDP"},
        {"only line ends", "\r\n\n\r\n", "the offer is not SDP"},
        {"another version", replaced(chrome, "v=0", "v=1"), "the offer is not SDP"},
        {"no type letter", replaced(chrome, "s=-", "-"), "the offer is not SDP"},
        {"upper-case type", replaced(chrome, "s=-", "S=-"), "the offer is not SDP"},
        {"control byte", replaced(chrome, "s=-", std::string("s=\0-", 4)), "the offer is not SDP"},
        {"lone carriage return", replaced(chrome, "s=-", "s=\r-"), "the offer is not SDP"},
        {"port out of range", replaced(chrome, "m=audio 9", "m=audio 65536"), "the offer has a malformed media line"},
        {"no format", "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF\r\n", "the offer has a malformed media line"},
        {"non-ASCII format", replaced(chrome, " 126\r\n", " 12\xC3\xA9\r\n"), "the offer has a malformed media line"},
        {"non-ASCII mid", replaced(chrome, "a=mid:0", "a=mid:\xC3\xA9"), "the offer has a malformed mid"},
        {"empty mid", replaced(chrome, "a=mid:0", "a=mid:"), "the offer has a malformed mid"},
        {"non-ASCII bundle", replaced(chrome, "BUNDLE 0", "BUNDLE 0 \xC3\xA9"), "the offer has a malformed BUNDLE group"},
    };
    for (const auto& c : cases) {
        const auto o = sdp::readOffer(c.text);
        EXPECT_FALSE(o.ok()) << c.what;
        EXPECT_EQ(o.error().message(), c.error) << c.what;
    }
    EXPECT_TRUE(sdp::readOffer(chrome).ok()) << "each case above changes one thing of a good offer";
}

// Every prefix of an offer, and the offer with each byte replaced, reads or is refused
// without harm (the address sanitizer and the limits check the rest).
TEST(SdpOffer, ReadsDamagedOffersSafely) {
    const std::string text = fixture("chrome_audio_datachannel.sdp");
    ASSERT_FALSE(text.empty());
    int accepted = 0;
    // The bound is inclusive, so the last prefix is the complete offer, which is accepted. That
    // alone brings the count above zero.
    for (std::size_t n = 0; n <= text.size(); ++n) accepted += sdp::readOffer(std::string_view(text).substr(0, n)).ok();
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes that matter to a line-based reader: NUL, the two separators within a line, a line
        // end that splits a line in two, and a byte outside ASCII. Each position is tried with all
        // five.
        for (const char b : {'\0', ' ', ':', '\n', '\xff'}) {
            std::string damaged = text;
            damaged[i] = b;
            accepted += sdp::readOffer(damaged).ok();
        }
    }
    // Most damage may be refused or accepted, so the count is not fixed. Zero would mean that the
    // reader refused everything and the loops tested little.
    EXPECT_GT(accepted, 0);
}

// The answer as a test reads it: the session lines and the lines of each m-section.
struct section {
    std::string mLine;
    std::vector<std::string> lines;

    // Returns what follows the prefix on each matching line, in order. Comparing the result with a
    // list of one therefore also proves that the line occurs exactly once.
    std::vector<std::string> values(std::string_view prefix) const {
        std::vector<std::string> out;
        for (const auto& line : lines)
            if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
        return out;
    }
    // The whole line must match, so "a=inactive" is not found in a longer line that starts with
    // it.
    bool has(std::string_view line) const {
        for (const auto& l : lines)
            if (l == line) return true;
        return false;
    }
};

struct answerText {
    std::vector<std::string> session;
    std::vector<section> media;
};

answerText readAnswer(const std::string& text) {
    answerText a;
    // The last line must end in CRLF as well. An unterminated rest is reported here and then left
    // out by the break below.
    EXPECT_TRUE(text.size() >= 2 && text.substr(text.size() - 2) == "\r\n");
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) break;
        const std::string line = text.substr(start, end - start);
        // The line was cut at a CRLF, so a CR or LF still inside it is a stray one.
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "a line end other than CRLF";
        // Each m= line opens a new section and later lines belong to it until the next. Lines
        // before the first m= line are the session's.
        if (line.rfind("m=", 0) == 0) {
            a.media.push_back({line, {}});
        } else if (a.media.empty()) {
            a.session.push_back(line);
        } else {
            a.media.back().lines.push_back(line);
        }
        start = end + 2;
    }
    return a;
}

std::vector<std::string> wordsOf(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // With <= a space at the end still yields an empty last word, and two spaces in a row yield an
    // empty one between them. Stray spaces thus change the word count that the m-line check
    // compares. For "a b" the words start at 0 and 2, and the next start, 4, is past the size of
    // 3.
    while (start <= s.size()) {
        const std::size_t end = std::min(s.find(' ', start), s.size());
        out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The ssrc is above the largest signed 32-bit value and the session id is the largest 64-bit one,
// so a writer that prints either as signed shows up. Of the four candidates the link-local one
// with its zone must not reach the answer, which leaves three.
sdp::answerFacts facts() {
    sdp::answerFacts f;
    f.iceUfrag = "AbCd1234";
    f.icePwd = "abcdefghijklmnopqrstuvwx";
    f.fingerprint = sdp::formatFingerprint(std::vector<std::uint8_t>(32, 0xA5));
    f.ssrc = 3735928559u;
    f.cname = "lirvano";
    f.streamId = "pc";
    f.trackId = "audio";
    f.sessionId = 18446744073709551615u;
    f.candidates = {{"192.168.1.20", 8080}, {"2001:db8::5", 8080}, {"fe80::1%eth0", 8080}, {"10.0.0.7", 8080}};
    f.maxAverageBitrate = 160000;
    return f;
}

TEST(SdpAnswer, SendsOpusOnTheAudioAndRefusesTheRest) {
    std::string text = fixture("chrome_audio_datachannel.sdp");
    const std::string video = "m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\nc=IN IP4 0.0.0.0\r\na=mid:2\r\na=recvonly\r\n";
    const std::size_t audioAt = text.find("m=audio");
    // video first, then audio, data channel, a second audio and the video again
    text = text.substr(0, audioAt) + video + text.substr(audioAt) + text.substr(audioAt, text.find("m=application") - audioAt) +
           replaced(video, "a=mid:2", "a=mid:4");
    // The inner call runs first and renames the first mid 0, so the outer one finds the copied
    // audio's. Swapping the two would give the mids to the wrong sections. 1x also begins with the
    // data channel's mid 1, so mids have to be compared whole.
    text = replaced(replaced(text, "a=mid:0\r\n", "a=mid:1x\r\n"), "a=mid:0\r\n", "a=mid:3\r\n");
    text = replaced(text, "a=group:BUNDLE 0 1", "a=group:BUNDLE 2 1x 1 3 4");
    const auto o = sdp::readOffer(text);
    ASSERT_TRUE(o.ok()) << o.error().message();
    ASSERT_EQ(o->audioIndex, 1u);

    const answerText a = readAnswer(sdp::writeAnswer(*o, facts()));
    // The offer bundles five mids, but the answer's group names just the accepted one. The
    // comparison covers order and the absence of further lines.
    const std::vector<std::string> session = {"v=0", "o=- 18446744073709551615 2 IN IP4 127.0.0.1", "s=-", "t=0 0",
                                              "a=group:BUNDLE 1x", "a=ice-lite", "a=msid-semantic: WMS pc"};
    EXPECT_EQ(a.session, session);
    // A refused m-line keeps its place, its protocol and its full format list, with port 0. The
    // accepted one is narrowed to the Opus payload type.
    const std::vector<std::string> mLines = {"m=video 0 UDP/TLS/RTP/SAVPF 96 97", "m=audio 9 UDP/TLS/RTP/SAVPF 111",
                                             "m=application 0 UDP/DTLS/SCTP webrtc-datachannel",
                                             "m=audio 0 UDP/TLS/RTP/SAVPF 111 63 9 0 8 13 110 126",
                                             "m=video 0 UDP/TLS/RTP/SAVPF 96 97"};
    const std::vector<std::string> mids = {"2", "1x", "1", "3", "4"};
    ASSERT_EQ(a.media.size(), mLines.size());
    for (std::size_t i = 0; i < mLines.size(); ++i) {
        EXPECT_EQ(a.media[i].mLine, mLines[i]);
        EXPECT_EQ(a.media[i].values("a=mid:"), std::vector<std::string>{mids[i]});
        if (i == 1) continue;
        // These three lines are everything a refused section may carry: no credentials, candidates
        // or codecs.
        const std::vector<std::string> refused = {"c=IN IP4 0.0.0.0", "a=mid:" + mids[i], "a=inactive"};
        EXPECT_EQ(a.media[i].lines, refused) << i;
    }

    const section& audio = a.media[1];
    // The priorities follow ICE's formula for host candidates: 126 × 2^24 + 65535 × 2^8 + 255 =
    // 2130706431. Each further candidate has a local preference one lower, hence 256 less. The
    // foundations run 1, 2, 3 without a gap, although the skipped link-local address stood between
    // the second and the third.
    const std::vector<std::string> expected = {
        "c=IN IP4 0.0.0.0",
        "a=rtcp:9 IN IP4 0.0.0.0",
        "a=candidate:1 1 udp 2130706431 192.168.1.20 8080 typ host",
        "a=candidate:2 1 udp 2130706175 2001:db8::5 8080 typ host",
        "a=candidate:3 1 udp 2130705919 10.0.0.7 8080 typ host",
        "a=end-of-candidates",
        "a=ice-ufrag:AbCd1234",
        "a=ice-pwd:abcdefghijklmnopqrstuvwx",
        "a=fingerprint:sha-256 " + facts().fingerprint,
        "a=setup:passive",
        "a=mid:1x",
        "a=sendonly",
        "a=rtcp-mux",
        "a=rtpmap:111 opus/48000/2",
        "a=fmtp:111 minptime=10;useinbandfec=1;stereo=1;sprop-stereo=1;maxaveragebitrate=160000",
        "a=ptime:10",
        "a=ssrc:3735928559 cname:lirvano",
        "a=ssrc:3735928559 msid:pc audio",
        "a=msid:pc audio",
    };
    EXPECT_EQ(audio.lines, expected);
}

TEST(SdpAnswer, HoldsTheBitrateToWhatOpusCanDo) {
    const auto o = sdp::readOffer(fixture("firefox_recvonly.sdp"));
    ASSERT_TRUE(o.ok()) << o.error().message();
    // Asked and written: values from 6000 to 510000 pass unchanged, anything outside is moved to
    // the nearer limit.
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "6000"}, {6000, "6000"}, {64000, "64000"}, {1000000, "510000"}};
    for (const auto& [asked, written] : cases) {
        auto f = facts();
        f.maxAverageBitrate = asked;
        // 109 is the payload type this fixture offers for Opus. The parameters after it are the
        // agent's own: the offer's maxplaybackrate is not echoed.
        const auto fmtp = readAnswer(sdp::writeAnswer(*o, f)).media.at(0).values("a=fmtp:109 ");
        ASSERT_EQ(fmtp.size(), 1u);
        EXPECT_EQ(fmtp[0], "minptime=10;useinbandfec=1;stereo=1;sprop-stereo=1;maxaveragebitrate=" + written);
    }
}

// What a browser checks of an answer to its own offer: every m-line answered in order, the
// same kinds and mids, the bundle inside the offered one, and one answered line that sends
// a payload type of the offer with the DTLS role the offer left open.
TEST(SdpAnswer, AnswersEveryBrowserOfferInFull) {
    for (const auto& name : fixtureNames) {
        SCOPED_TRACE(name);
        const auto o = sdp::readOffer(fixture(name));
        ASSERT_TRUE(o.ok()) << o.error().message();
        const answerText a = readAnswer(sdp::writeAnswer(*o, facts()));
        ASSERT_FALSE(a.session.empty());
        EXPECT_EQ(a.session[0], "v=0");
        ASSERT_EQ(a.media.size(), o->media.size());
        int sending = 0;
        for (std::size_t i = 0; i < a.media.size(); ++i) {
            const auto m = wordsOf(a.media[i].mLine);
            // The words are the m= kind, the port, the protocol and at least one format, for
            // example "m=audio", "9", "UDP/TLS/RTP/SAVPF", "111". The checks below index up to the
            // fourth.
            ASSERT_GE(m.size(), 4u);
            EXPECT_EQ(m[0], "m=" + o->media[i].kind);
            EXPECT_EQ(m[2], o->media[i].protocol);
            EXPECT_EQ(a.media[i].values("a=mid:"), std::vector<std::string>{o->media[i].mid});
            // Port 0 marks a refused section, such as the data channel of the last fixture. It has
            // to be inactive, and the checks for a sending section do not apply.
            if (m[1] == "0") {
                EXPECT_TRUE(a.media[i].has("a=inactive"));
                continue;
            }
            ++sending;
            EXPECT_EQ(m.size(), 4u);
            EXPECT_EQ(m[3], std::to_string(o->media[i].opusPayloadType));
            EXPECT_TRUE(a.media[i].has("a=sendonly"));
            EXPECT_TRUE(a.media[i].has("a=setup:passive"));
            EXPECT_EQ(a.media[i].values("a=candidate:").size(), 3u);
        }
        EXPECT_EQ(sending, 1);
        const auto isBundle = [](const std::string& l) { return l.rfind("a=group:BUNDLE ", 0) == 0; };
        const auto group = std::find_if(a.session.begin(), a.session.end(), isBundle);
        ASSERT_NE(group, a.session.end());
        // 15 is the length of "a=group:BUNDLE ", so the mids alone remain.
        const auto mids = wordsOf(group->substr(15));
        EXPECT_EQ(mids, std::vector<std::string>{o->media[o->audioIndex].mid});
        // A browser accepts only mids from its own group here, so each answered one is looked up
        // in the offer's bundle.
        for (const auto& mid : mids) EXPECT_NE(std::find(o->bundle.begin(), o->bundle.end(), mid), o->bundle.end());
    }
}

TEST(SdpAnswer, BundlesOnlyWhatTheOfferBundles) {
    const auto o = sdp::readOffer(withoutLine(fixture("chrome_android.sdp"), "a=group:BUNDLE"));
    ASSERT_TRUE(o.ok()) << o.error().message();
    const answerText a = readAnswer(sdp::writeAnswer(*o, facts()));
    // rfind from position 0 gives 0 exactly when the line starts with the prefix. Without a group
    // in the offer, the answer may not have one of any kind.
    for (const auto& line : a.session) EXPECT_NE(line.rfind("a=group:", 0), 0u) << line;
}

TEST(SdpFingerprint, WritesAndReadsColonSeparatedHex) {
    const std::vector<std::uint8_t> digest = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(sdp::formatFingerprint(digest), "00:0F:A5:FF");
    EXPECT_EQ(sdp::readFingerprint("00:0F:A5:FF"), digest);
    EXPECT_EQ(sdp::readFingerprint("00:0f:a5:ff"), digest);
    // Writing is not fully reversible: an empty digest gives an empty string, which the reader
    // refuses below. The helpers also take any other length, such as the four bytes above; that a
    // sha-256 digest must be complete is enforced when an offer is read.
    EXPECT_EQ(sdp::formatFingerprint({}), "");
    std::vector<std::uint8_t> all(32);
    // Gives 7, 15, 23 and so on up to 31 × 8 + 7 = 255, which just fits a byte and covers many
    // different hex digits.
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i * 8 + 7);
    EXPECT_EQ(sdp::readFingerprint(sdp::formatFingerprint(all)), all);
    for (const std::string_view bad : {"", "0", "00:", ":00", "00:0", "000:00", "00-0F", "0G", "00:0F:", "00::0F", " 00"})
        EXPECT_FALSE(sdp::readFingerprint(bad).has_value()) << bad;
}

TEST(SdpIceCredentials, MakesUfragAndPwdOfIceChars) {
    std::array<std::uint8_t, sdp::iceCredentialBytes> bytes{};
    // Because only six bits count, the pattern repeats after eight bytes, which is why the
    // password expected below is the ufrag three times over.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 8 + 1);
    const auto c = sdp::iceCredentialsFrom(bytes);
    // Each byte's low six bits pick the char: 1, 9, 17, ... and again from 65.
    EXPECT_EQ(c.ufrag, "BJRZhpx5");
    EXPECT_EQ(c.pwd, "BJRZhpx5BJRZhpx5BJRZhpx5");
    bytes.fill(0xff);
    // The low six bits of 0xff are 63, the index of the last ICE character, and the top two bits
    // have no effect.
    EXPECT_EQ(sdp::iceCredentialsFrom(bytes).pwd, std::string(24, '/'));

    const auto first = sdp::newIceCredentials();
    const auto second = sdp::newIceCredentials();
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(first->ufrag.size(), 8u);
    EXPECT_EQ(first->pwd.size(), 24u);
    // A source that returned the same bytes on every call would pass the length checks and fail
    // here.
    EXPECT_NE(first->pwd, second->pwd);
    const auto iceChars = std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    EXPECT_EQ((first->ufrag + first->pwd).find_first_not_of(iceChars), std::string::npos);
}

}  // namespace
