#include "protocol/inmsg.hpp"

#include <array>
#include <utility>

#include "text/json.hpp"
#include "text/json_read.hpp"
#include "text/utf8.hpp"

namespace lirvano {
namespace {

// The key in upper case for matching against the (ASCII) field names without regard to
// case, or nullopt when it holds a character that cannot fold to ASCII. The page's side
// of the protocol folds Unicode too: the Kelvin sign K matches k and the long s matches s.
// (The other non-ASCII characters that fold to ASCII letters fold to I, which no field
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

bool keyMatches(std::string_view key, std::string_view upperName) {
    const auto folded = foldedKey(key);
    return folded && *folded == upperName;
}

// Each setter takes the member's value as written and reports false on a wrong type.
// null leaves the field as it is.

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

bool setMember(inMsg& msg, const std::string& key, std::string_view value) {
    const auto folded = foldedKey(key);
    if (!folded) return true;
    const std::array<std::pair<std::string_view, std::string*>, 5> texts{{
        {"TYPE", &msg.Type}, {"K", &msg.K}, {"A", &msg.A}, {"S", &msg.S}, {"B", &msg.B}}};
    for (const auto& [name, field] : texts) {
        if (*folded == name) return setText(*field, value);
    }
    if (*folded == "X") return setInt(msg.X, value);
    if (*folded == "Y") return setInt(msg.Y, value);
    if (*folded == "ON") return setBool(msg.On, value);
    if (*folded == "NEED") return setInt(msg.Need, value);
    return true;  // unknown keys are skipped
}

// The ping's t as written, or nullopt when it has none (or the text is not an object).
std::optional<std::string_view> rawPingTime(std::string_view text) {
    if (!jsonValid(text)) return std::nullopt;
    const std::size_t start = jsonSkipSpace(text, 0);
    if (text[start] != '{') return std::nullopt;
    std::optional<std::string_view> time;
    jsonForEachMember(text, start, [&](const std::string& key, std::string_view value) {
        if (keyMatches(key, "T")) time = value;
        return true;
    });
    return time;
}

}  // namespace

msgKind kindOf(std::string_view type) {
    static constexpr std::array<std::pair<std::string_view, msgKind>, 10> kinds{{
        {"ping", msgKind::ping}, {"audio", msgKind::audio}, {"sync", msgKind::sync}, {"key", msgKind::key}, {"btn", msgKind::btn},
        {"move", msgKind::move}, {"wheel", msgKind::wheel}, {"text", msgKind::text}, {"release", msgKind::release},
        {"lock", msgKind::lock}}};
    for (const auto& [name, kind] : kinds) {
        if (type == name) return kind;
    }
    return msgKind::other;
}

bool isInputKind(msgKind kind) {
    return kind != msgKind::ping && kind != msgKind::audio && kind != msgKind::sync && kind != msgKind::other;
}

std::optional<inMsg> decodeInMsg(std::string_view text) {
    if (!jsonValid(text)) return std::nullopt;
    const std::size_t start = jsonSkipSpace(text, 0);
    inMsg msg;
    if (text[start] == 'n') return msg;  // top-level null: the empty record
    if (text[start] != '{') return std::nullopt;
    const bool readable = jsonForEachMember(text, start, [&](const std::string& key, std::string_view value) {
        return setMember(msg, key, value);
    });
    if (!readable) return std::nullopt;
    return msg;
}

std::string pongReply(std::string_view pingText, double nowMs) {
    const auto time = rawPingTime(pingText);
    return jsonObject({{"now", jsonMillis(nowMs)}, {"t", time ? jsonCompact(*time) : "null"}, {"type", jsonString("pong")}});
}

}  // namespace lirvano
