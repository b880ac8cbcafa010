#include <linux/input-event-codes.h>

#include "input/layout_text.hpp"
#include "text/quote.hpp"
#include "text/utf8.hpp"

namespace lirvano {
namespace {

Error missingCharacterError(char32_t rune) {
    std::string text;
    appendUtf8(text, rune);
    return Error("layout keyboard tidak punya tombol untuk karakter " + quoteQ(text));
}

}  // namespace

Result<std::vector<keyStroke>> strokesForText(std::string_view utf8, const layoutLookup& layout) {
    std::vector<keyStroke> strokes;
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const char32_t rune = decodeRune(utf8, pos);
        if (rune == U'\r' || rune == invalidRune) continue;  // CR LF gives one Return
        if (rune == U'\t' || rune == U'\n') {
            strokes.push_back({static_cast<evdevCode>(rune == U'\t' ? KEY_TAB : KEY_ENTER)});
            continue;
        }
        const std::optional<keyStroke> stroke = layout(rune);
        if (!stroke) return missingCharacterError(rune);
        strokes.push_back(*stroke);
    }
    return strokes;
}

Error typeStrokes(const std::vector<keyStroke>& strokes, const std::function<Error(evdevCode, bool)>& key) {
    for (const keyStroke& stroke : strokes) {
        std::vector<std::pair<evdevCode, bool>> events;
        if (stroke.shift) events.push_back({KEY_LEFTSHIFT, true});
        if (stroke.altGr) events.push_back({KEY_RIGHTALT, true});
        events.push_back({stroke.code, true});
        events.push_back({stroke.code, false});
        if (stroke.altGr) events.push_back({KEY_RIGHTALT, false});
        if (stroke.shift) events.push_back({KEY_LEFTSHIFT, false});
        for (const auto& [code, pressed] : events) {
            if (Error err = key(code, pressed)) return err;
        }
    }
    return {};
}

}  // namespace lirvano
