#include "protocol/inbound.hpp"

#include <array>
#include <utility>

#include "text/json_read.hpp"
#include "text/utf8.hpp"

namespace lirvano::protocol {
namespace {

// Every member the agent knows, of whichever kind: the acceptance rules hold for all of
// them in every message (a ping with "x":"1" is unreadable), so they are all read before
// the type picks the kind's own.
struct members {
    std::string type, k, a, s, b, sdp;
    std::int64_t x = 0, y = 0, need = 0;
    bool on = false, rtc = false;
    std::string time = "null";
};

// The key in upper case for matching against the (ASCII) member names without regard to
// case, or nullopt when it holds a character that cannot fold to ASCII. The page's side
// of the protocol folds Unicode too: the Kelvin sign K matches k and the long s matches s.
// (The other non-ASCII characters that fold to ASCII letters fold to I, which no member
// name holds.)
std::optional<std::string> foldedKey(std::string_view key) {
    std::string folded;
    for (std::size_t pos = 0; pos < key.size();) {
        const char32_t rune = decodeRune(key, pos);
        if (rune >= 'a' && rune <= 'z') {
            folded += static_cast<char>(rune - 'a' + 'A');
        } else if (rune < 0x80) {
            folded += static_cast<char>(rune);
        } else if (rune == 0x212A) {  // KELVIN SIGN
            folded += 'K';
        } else if (rune == 0x017F) {  // LATIN SMALL LETTER LONG S
            folded += 'S';
        } else {
            return std::nullopt;
        }
    }
    return folded;
}

// Each setter takes the member's value as written and reports false on a wrong type.
// null leaves the member as it is.

bool setText(std::string& field, std::string_view value) {
    if (value[0] == 'n') return true;
    if (value[0] != '"') return false;
    field = jsonUnquote(value);
    return true;
}

bool setInt(std::int64_t& field, std::string_view value) {
    if (value[0] == 'n') return true;
    if (value[0] != '-' && (value[0] < '0' || value[0] > '9')) return false;
    const auto number = jsonInt64(value);
    if (!number) return false;
    field = *number;
    return true;
}

bool setBool(bool& field, std::string_view value) {
    if (value[0] == 'n') return true;
    if (value[0] != 't' && value[0] != 'f') return false;
    field = value[0] == 't';
    return true;
}

bool setMember(members& m, const std::string& key, std::string_view value) {
    const auto folded = foldedKey(key);
    if (!folded) return true;
    const std::array<std::pair<std::string_view, std::string*>, 6> texts{{
        {"TYPE", &m.type}, {"K", &m.k}, {"A", &m.a}, {"S", &m.s}, {"B", &m.b}, {"SDP", &m.sdp}}};
    for (const auto& [name, field] : texts) {
        if (*folded == name) return setText(*field, value);
    }
    if (*folded == "X") return setInt(m.x, value);
    if (*folded == "Y") return setInt(m.y, value);
    if (*folded == "ON") return setBool(m.on, value);
    if (*folded == "RTC") return setBool(m.rtc, value);
    if (*folded == "NEED") return setInt(m.need, value);
    if (*folded == "T") m.time = jsonCompact(value);  // any value: the phone's own, echoed
    return true;  // unknown keys are skipped
}

std::optional<members> readMembers(std::string_view text) {
    if (!jsonValid(text)) return std::nullopt;
    const std::size_t start = jsonSkipSpace(text, 0);
    members m;
    if (text[start] == 'n') return m;  // top-level null: no members
    if (text[start] != '{') return std::nullopt;
    const bool readable = jsonForEachMember(text, start, [&](const std::string& key, std::string_view value) {
        return setMember(m, key, value);
    });
    if (!readable) return std::nullopt;
    return m;
}

inbound ofType(members&& m) {
    const std::string_view type = m.type;
    if (type == "ping") return ping{std::move(m.time)};
    if (type == "audio") return audioSwitch{m.on, m.rtc};
    if (type == "rtc-offer") return rtcOffer{std::move(m.sdp)};
    if (type == "rtc-stop") return rtcStop{};
    if (type == "sync") return syncNeed{m.need};
    if (type == "key") return input{keyPress{std::move(m.k), std::move(m.a)}};
    if (type == "btn") return input{buttonPress{std::move(m.b), std::move(m.a)}};
    if (type == "move") return input{pointerMove{m.x, m.y}};
    if (type == "wheel") return input{wheelTurn{m.x, m.y}};
    if (type == "text") return input{typedText{std::move(m.s)}};
    if (type == "release") return input{releaseAll{}};
    if (type == "lock") return input{lockSession{}};
    return ignored{};
}

}  // namespace

std::optional<inbound> decode(std::string_view text) {
    std::optional<members> m = readMembers(text);
    if (!m) return std::nullopt;
    return ofType(std::move(*m));
}

}  // namespace lirvano::protocol
