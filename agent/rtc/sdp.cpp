/*
 * Parses an SDP offer, picks the audio line to answer and writes the answer. parse splits the text
 * into lines and gives attributes to the session or to the latest media section, mostly as views
 * into the text, which must stay alive until readOffer returns. readOffer then matches Opus
 * formats, settles direction and transport, and copies what it keeps into the offer. writeAnswer
 * walks the same media lines in the same order, so audioIndex and the order of media must stay as
 * readOffer left them.
 */
#include "rtc/sdp.hpp"

#include <algorithm>
#include <charconv>

#include "system/random.hpp"

namespace lirvano::sdp {

namespace {

// The attributes that may stand at session level and be replaced at media level.
struct transportAttributes {
    // Unset means the level did not give the attribute. One given with an empty value is set, and
    // at media level it still hides the session's.
    std::optional<std::string_view> ufrag, pwd, setup, direction;
    std::vector<std::string_view> fingerprints;  // "sha-256 AB:CD:...", one per a=fingerprint
};

// The rtpmap and fmtp lines are collected here while the section is read; findOpus matches them
// with the m-line's formats once all lines are in.
struct section {
    offer::mediaLine line;
    transportAttributes transport;
    std::vector<int> opusFormats;  // payload types with rtpmap opus/48000/2
    std::vector<std::pair<int, std::string_view>> fmtps;
};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const auto same = [&](char x, char y) { return lower(x) == lower(y); };
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same);
}

// Everything the answer writes back from the offer (kind, protocol, formats, mids) passes
// this, so no byte of the offer can break a line of the answer.
bool isVisibleAscii(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c > ' ' && c < '\x7f'; });
}

// Empty text passes; the minimum lengths in readTransport are what refuse it.
bool isIceChars(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    });
}

// Runs of spaces count as one separator, so no word is empty. The words are views into the text of
// s.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    while (!s.empty()) {
        const std::size_t start = s.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        s.remove_prefix(start);
        // find gives npos at the last word. min turns that into the remaining size, because
        // remove_prefix must not go past the end.
        const std::size_t end = std::min(s.find(' '), s.size());
        out.push_back(s.substr(0, end));
        s.remove_prefix(end);
    }
    return out;
}

// A decimal number of at most five digits, nothing else.
std::optional<int> smallNumber(std::string_view s) {
    // Five digits at most keep the value far from int's limit; callers apply their own upper
    // bound.
    if (s.empty() || s.size() > 5) return std::nullopt;
    int value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars stops at the first character that does not fit, so "111a" is refused because end
    // falls short of the text's end. It also accepts a minus sign, hence the test for negative
    // values.
    if (ec != std::errc() || end != s.data() + s.size() || value < 0) return std::nullopt;
    return value;
}

std::optional<int> payloadType(std::string_view s) {
    const auto pt = smallNumber(s);
    // RTP carries the payload type in 7 bits, so 127 is the highest.
    if (!pt || *pt > 127) return std::nullopt;
    return pt;
}

// "a=rtpmap:<pt> <name>/<clock>[/<channels>]": whether it maps a payload type to stereo Opus.
std::optional<int> opusFormat(std::string_view value) {
    const std::size_t space = value.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto pt = payloadType(value.substr(0, space));
    const auto encoding = words(value.substr(space + 1));
    if (!pt || encoding.size() != 1) return std::nullopt;
    std::string_view rest = encoding[0];
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos || !equalsIgnoringCase(rest.substr(0, slash), "opus")) return std::nullopt;
    // For "111 opus/48000/2" the name is "opus" and this compares "48000/2", giving 111.
    // "opus/48000" without channels is refused.
    if (rest.substr(slash + 1) != "48000/2") return std::nullopt;
    return pt;
}

// "m=<kind> <port>[/<count>] <protocol> <format> ...".
Result<section> mediaSection(std::string_view value) {
    const Error malformed("the offer has a malformed media line");
    const auto fields = words(value);
    if (fields.size() < 4) return malformed;
    if (!std::all_of(fields.begin(), fields.end(), isVisibleAscii)) return malformed;
    std::string_view portText = fields[1];
    // Drops an optional port count: "9/2" gives "9". Without a slash, find gives npos and substr
    // keeps the whole field.
    portText = portText.substr(0, portText.find('/'));
    const auto port = smallNumber(portText);
    if (!port || *port > 65535) return malformed;
    section s;
    s.line.kind = fields[0];
    s.line.protocol = fields[2];
    s.line.formats.assign(fields.begin() + 3, fields.end());
    // Provisional: a bundle-only attribute further down the section can still enable a line with
    // port 0.
    s.line.enabled = *port != 0;
    return s;
}

// One attribute of the session (media == nullptr) or of the media section being read.
Error readAttribute(std::string_view attribute, transportAttributes& transport, section* media,
                    std::vector<std::string>& bundle, bool& bundleSeen) {
    // A flag such as rtcp-mux has no colon: npos makes the whole text the name, and the value is
    // left empty.
    const std::size_t colon = attribute.find(':');
    const std::string_view name = attribute.substr(0, colon);
    const std::string_view value = colon == std::string_view::npos ? std::string_view() : attribute.substr(colon + 1);
    const auto first = [](std::optional<std::string_view>& slot, std::string_view v) {
        // The first value given at a level wins; repeats are ignored.
        if (!slot) slot = v;
    };
    if (name == "ice-ufrag") {
        first(transport.ufrag, value);
    } else if (name == "ice-pwd") {
        first(transport.pwd, value);
    } else if (name == "setup") {
        first(transport.setup, value);
    } else if (name == "fingerprint") {
        transport.fingerprints.push_back(value);
    } else if (name == "sendrecv" || name == "recvonly" || name == "sendonly" || name == "inactive") {
        first(transport.direction, name);
    } else if (name == "group" && media == nullptr) {
        const auto fields = words(value);
        // Other group kinds and later BUNDLE groups are ignored, not refused. bundleSeen is kept
        // apart from the list because a first BUNDLE group without mids leaves the list empty and
        // still counts as the first.
        if (bundleSeen || fields.empty() || fields[0] != "BUNDLE") return {};
        bundleSeen = true;
        for (std::size_t i = 1; i < fields.size(); ++i) {
            if (!isVisibleAscii(fields[i])) return Error("the offer has a malformed BUNDLE group");
            bundle.emplace_back(fields[i]);
        }
    } else if (media == nullptr) {
        // The branches above serve both levels or the session alone. Those below dereference
        // media, so this one has to stay ahead of them.
        return {};
    } else if (name == "mid") {
        if (!isVisibleAscii(value)) return Error("the offer has a malformed mid");
        // An empty mid was refused just above, so an empty field means none was read yet and the
        // first one is kept.
        if (media->line.mid.empty()) media->line.mid = value;
    } else if (name == "rtcp-mux") {
        media->line.rtcpMux = true;
    } else if (name == "bundle-only") {
        media->line.enabled = true;
    } else if (name == "rtpmap") {
        if (const auto pt = opusFormat(value)) media->opusFormats.push_back(*pt);
    } else if (name == "fmtp") {
        const std::size_t space = value.find(' ');
        const auto pt = payloadType(value.substr(0, space));
        // Without a space there are no parameters, and the line is dropped even if its whole value
        // reads as a payload type.
        if (pt && space != std::string_view::npos) media->fmtps.emplace_back(*pt, value.substr(space + 1));
    }
    return {};
}

// The first format of the m-line, in its order of preference, that is stereo Opus.
void findOpus(section& s) {
    // The m-line's order decides, not that of the rtpmap lines: with formats "0 111 96" and both
    // 96 and 111 mapped to stereo Opus, 111 is taken. Formats that are not payload types, such as
    // a data channel's name, are passed over.
    for (const std::string& format : s.line.formats) {
        const auto pt = payloadType(format);
        if (!pt || std::find(s.opusFormats.begin(), s.opusFormats.end(), *pt) == s.opusFormats.end()) continue;
        s.line.opusPayloadType = *pt;
        for (const auto& [fmtpType, parameters] : s.fmtps) {
            if (fmtpType == *pt) {
                s.line.opusFmtp = parameters;
                break;
            }
        }
        return;
    }
}

struct parsed {
    transportAttributes session;
    std::vector<section> media;
    std::vector<std::string> bundle;
};

// The lines of the text as SDP: "<letter>=<value>", the first one v=0.
Result<parsed> parse(std::string_view text) {
    // Checked before anything is read, so the size limit bounds all work below.
    if (text.size() > maxOfferBytes) return Error("the offer is too large");
    const Error notSdp("the offer is not SDP");
    parsed p;
    bool bundleSeen = false;
    std::size_t lineCount = 0;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // The last line may lack its line end; then npos would wrap in newline + 1, so the whole
        // rest is removed instead.
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Blank lines are skipped before counting, so they neither use up the line limit nor take
        // the place of the first line, which must be v=0.
        if (line.empty()) continue;
        if (++lineCount > maxOfferLines) return Error("the offer has too many lines");
        if (line.size() < 2 || line[0] < 'a' || line[0] > 'z' || line[1] != '=') return notSdp;
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and
        // count as control characters.
        const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; };
        if (std::any_of(line.begin(), line.end(), control)) return notSdp;
        const std::string_view value = line.substr(2);
        if (lineCount == 1 && line != "v=0") return notSdp;
        if (line[0] == 'm') {
            if (p.media.size() == maxOfferMediaLines) return Error("the offer has too many media lines");
            auto s = mediaSection(value);
            if (!s) return s.error();
            p.media.push_back(std::move(*s));
        } else if (line[0] == 'a') {
            // Looked up again for each attribute, because adding a media section can move the
            // earlier ones in memory.
            section* media = p.media.empty() ? nullptr : &p.media.back();
            transportAttributes& transport = media ? media->transport : p.session;
            if (Error e = readAttribute(value, transport, media, p.bundle, bundleSeen)) return e;
        }
    }
    if (lineCount == 0) return notSdp;
    return p;
}

// T must be testable as a bool, as an optional is; a set media-level value replaces the session's
// whole.
template <class T>
T inForce(const T& mediaLevel, const T& sessionLevel) {
    return mediaLevel ? mediaLevel : sessionLevel;
}

// The first sha-256 entry decides: if it is malformed the offer is refused, without trying a later
// one. Entries with another hash are skipped.
Result<std::vector<std::uint8_t>> sha256Fingerprint(const std::vector<std::string_view>& fingerprints) {
    for (const std::string_view fingerprint : fingerprints) {
        const auto fields = words(fingerprint);
        if (fields.size() != 2 || !equalsIgnoringCase(fields[0], "sha-256")) continue;
        auto digest = readFingerprint(fields[1]);
        if (!digest || digest->size() != 32) return Error("the offer's sha-256 fingerprint is malformed");
        return std::move(*digest);
    }
    return Error("the offer has no sha-256 fingerprint");
}

// The transport of the answered line, as the agent needs it.
Error readTransport(const transportAttributes& media, const transportAttributes& session, offer& o) {
    const auto ufrag = inForce(media.ufrag, session.ufrag);
    const auto pwd = inForce(media.pwd, session.pwd);
    if (!ufrag || !pwd) return Error("the offer has no ICE credentials");
    // The character check matters beyond this function's own rules: it keeps spaces and control
    // characters out of the credentials handed on in the offer.
    if (ufrag->size() < 4 || ufrag->size() > 256 || !isIceChars(*ufrag) || pwd->size() < 22 || pwd->size() > 256 ||
        !isIceChars(*pwd))
        return Error("the offer's ICE credentials are malformed");
    o.iceUfrag = *ufrag;
    o.icePwd = *pwd;

    // The fingerprints of a level are taken as a set: one at media level hides all of the
    // session's, even if it uses another hash and the offer is then refused.
    auto digest = sha256Fingerprint(media.fingerprints.empty() ? session.fingerprints : media.fingerprints);
    if (!digest) return digest.error();
    o.fingerprint = std::move(*digest);

    const auto setup = inForce(media.setup, session.setup);
    if (!setup) return Error("the offer has no DTLS role");
    // The answer states a=setup:passive, so the phone has to be the side that starts the
    // handshake. An offer of "passive" would leave neither side starting it.
    if (*setup != "actpass" && *setup != "active") return Error("the offer leaves the agent no DTLS server role");
    o.setup = *setup;
    return {};
}

// Appends the pieces without separators and ends the line. Numbers must be turned into text by the
// caller.
template <class... Pieces>
void addLine(std::string& out, const Pieces&... pieces) {
    (out.append(pieces), ...);
    out += "\r\n";
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += ' ';
        out += item;
    }
    return out;
}

// A check of the characters, not a full parse. Demanding a dot or colon keeps a bare hex word such
// as "cafe" from passing, and the allowed set keeps out host names like "phone.local", spaces,
// line breaks and the percent sign of a zone.
bool isNumericAddress(std::string_view address) {
    return !address.empty() && address.find_first_of(".:") != std::string_view::npos &&
           address.find_first_not_of("0123456789abcdefABCDEF.:") == std::string_view::npos;
}

void writeCandidates(std::string& out, const std::vector<answerFacts::candidate>& candidates) {
    // RFC 8445 section 5.1.2.1: host type preference 126, a local preference per address
    // (the first is the most preferred), component 1.
    std::uint32_t localPreference = 65535;
    int foundation = 1;
    for (const auto& c : candidates) {
        // A skipped address uses up neither a preference nor a foundation, so the next one written
        // takes its place.
        if (!isNumericAddress(c.address) || localPreference == 0) continue;
        // The last term is 256 minus the component, 255. The first candidate gets 126 * 2^24 +
        // 65535 * 256 + 255 = 2130706431, the second 256 less, 2130706175.
        const std::uint32_t priority = std::uint32_t{126} << 24 | localPreference << 8 | 255;
        addLine(out, "a=candidate:", std::to_string(foundation), " 1 udp ", std::to_string(priority), " ", c.address, " ",
                std::to_string(c.port), " typ host");
        --localPreference;
        ++foundation;
    }
    addLine(out, "a=end-of-candidates");
}

void writeAudio(std::string& out, const offer::mediaLine& line, const answerFacts& f) {
    const std::string pt = std::to_string(line.opusPayloadType);
    // The range is that of Opus: 5000 becomes 6000, while 128000 stays.
    const std::string bitrate = std::to_string(std::clamp(f.maxAverageBitrate, 6000, 510000));
    const std::string ssrc = std::to_string(f.ssrc);
    addLine(out, "m=audio 9 UDP/TLS/RTP/SAVPF ", pt);
    addLine(out, "c=IN IP4 0.0.0.0");
    addLine(out, "a=rtcp:9 IN IP4 0.0.0.0");
    writeCandidates(out, f.candidates);
    addLine(out, "a=ice-ufrag:", f.iceUfrag);
    addLine(out, "a=ice-pwd:", f.icePwd);
    addLine(out, "a=fingerprint:sha-256 ", f.fingerprint);
    addLine(out, "a=setup:passive");
    if (!line.mid.empty()) addLine(out, "a=mid:", line.mid);
    // Fits the offer because readOffer insists that the offerer receives on this line.
    addLine(out, "a=sendonly");
    addLine(out, "a=rtcp-mux");
    addLine(out, "a=rtpmap:", pt, " opus/48000/2");
    addLine(out, "a=fmtp:", pt, " minptime=10;useinbandfec=1;stereo=1;sprop-stereo=1;maxaveragebitrate=", bitrate);
    addLine(out, "a=ptime:10");
    addLine(out, "a=ssrc:", ssrc, " cname:", f.cname);
    addLine(out, "a=ssrc:", ssrc, " msid:", f.streamId, " ", f.trackId);
    addLine(out, "a=msid:", f.streamId, " ", f.trackId);
}

// A refused line still has to appear: an answer holds as many m-lines as the offer, in the same
// order. Kind, protocol and formats are repeated from the offer, and port 0 does the refusing.
void writeRefused(std::string& out, const offer::mediaLine& line) {
    addLine(out, "m=", line.kind, " 0 ", line.protocol, " ", joined(line.formats));
    addLine(out, "c=IN IP4 0.0.0.0");
    if (!line.mid.empty()) addLine(out, "a=mid:", line.mid);
    addLine(out, "a=inactive");
}

}  // namespace

Result<offer> readOffer(std::string_view text) {
    auto p = parse(text);
    if (!p) return p.error();
    offer o;
    o.bundle = std::move(p->bundle);
    std::optional<std::size_t> audio;
    for (std::size_t i = 0; i < p->media.size(); ++i) {
        section& s = p->media[i];
        findOpus(s);
        // SDP's default is sendrecv when neither level gives a direction.
        const auto direction = inForce(s.transport.direction, p->session.direction).value_or("sendrecv");
        s.line.receives = direction == "sendrecv" || direction == "recvonly";
        // The choice is final: if this line fails a check below, the offer is refused, even if a
        // later audio line would pass.
        if (!audio && s.line.kind == "audio" && s.line.enabled && s.line.opusPayloadType >= 0) audio = i;
    }
    if (!audio) return Error("the offer has no audio with Opus");
    const section& answered = p->media[*audio];
    if (answered.line.protocol != "UDP/TLS/RTP/SAVPF") return Error("the offer's audio is not DTLS-SRTP over UDP");
    if (!answered.line.receives) return Error("the offer's audio does not receive");
    if (!answered.line.rtcpMux) return Error("the offer's audio has no rtcp-mux");
    if (Error e = readTransport(answered.transport, p->session, o)) return e;
    o.audioIndex = *audio;
    // Moving the lines out has to come after the checks, since answered refers into p->media and
    // its strings are gone afterwards.
    for (section& s : p->media) o.media.push_back(std::move(s.line));
    return o;
}

std::string writeAnswer(const offer& o, const answerFacts& f) {
    std::string out;
    addLine(out, "v=0");
    addLine(out, "o=- ", std::to_string(f.sessionId), " 2 IN IP4 127.0.0.1");
    addLine(out, "s=-");
    addLine(out, "t=0 0");
    // Only what the offer bundles may be bundled (RFC 8843); the browsers always bundle.
    if (o.audioIndex < o.media.size()) {
        const std::string& mid = o.media[o.audioIndex].mid;
        // With a bundle of "0 1" and the audio line's mid "0", the answer's group is just "0",
        // because the other lines are refused.
        if (!mid.empty() && std::find(o.bundle.begin(), o.bundle.end(), mid) != o.bundle.end())
            addLine(out, "a=group:BUNDLE ", mid);
    }
    addLine(out, "a=ice-lite");
    addLine(out, "a=msid-semantic: WMS ", f.streamId);
    for (std::size_t i = 0; i < o.media.size(); ++i) {
        if (i == o.audioIndex) {
            writeAudio(out, o.media[i], f);
        } else {
            writeRefused(out, o.media[i]);
        }
    }
    return out;
}

std::string formatFingerprint(std::span<const std::uint8_t> digest) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // Three characters per byte, one more than needed as the first has no colon: 32 bytes give 95
    // characters.
    out.reserve(digest.size() * 3);
    for (const std::uint8_t byte : digest) {
        if (!out.empty()) out += ':';
        out += hex[byte >> 4];
        out += hex[byte & 0x0F];
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> readFingerprint(std::string_view text) {
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    // Pairs of hex digits with one colon between each: 3n - 1 chars.
    if (text.size() < 2 || text.size() % 3 != 2) return std::nullopt;
    std::vector<std::uint8_t> digest;
    for (std::size_t i = 0; i < text.size(); i += 3) {
        const int high = nibble(text[i]), low = nibble(text[i + 1]);
        // The size is 3n - 1, so i + 1 is within the text for each pair, and the last pair alone
        // has no colon to check.
        if (high < 0 || low < 0 || (i + 2 < text.size() && text[i + 2] != ':')) return std::nullopt;
        digest.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return digest;
}

iceCredentials iceCredentialsFrom(const std::array<std::uint8_t, iceCredentialBytes>& random) {
    static constexpr char iceChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    iceCredentials c;
    // The low six bits pick the character: 0xC1 & 63 is 1, which gives 'B'. Bytes 0 to 7 make the
    // ufrag, 8 to 31 the pwd.
    for (std::size_t i = 0; i < random.size(); ++i) (i < 8 ? c.ufrag : c.pwd) += iceChars[random[i] & 63];
    return c;
}

Result<iceCredentials> newIceCredentials() {
    std::array<std::uint8_t, iceCredentialBytes> random{};
    // The array starts as zeros, so a failure must return here; otherwise the credentials would be
    // the same predictable text each time.
    if (Error e = secureRandomBytes(random.data(), random.size())) return Error::wrap("ICE credentials", e);
    return iceCredentialsFrom(random);
}

}  // namespace lirvano::sdp
