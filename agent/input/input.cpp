#include "input/input.hpp"

#include <algorithm>
#include <variant>

#include "input/keys.hpp"
#include "text/quote.hpp"
#include "text/utf8.hpp"

namespace lirvano {
namespace {

constexpr std::int64_t moveLimit = 2000;
constexpr std::int64_t wheelLimit = 2400;  // 20 notches of 120
constexpr std::size_t maxTextRunes = 2000;
constexpr std::size_t shownNameLimit = 64;  // bytes of an unknown name that its error quotes

// Made once at start-up; every message of a session without an injector gets this value.
const Error inputOffError("kontrol keyboard/mouse dimatikan di agent");

// Counts the code points of valid UTF-8: every byte that is not a continuation byte.
std::size_t runeCount(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The held-input record of one key or button: a "down" while held and an "up" while not
// held change nothing and must not reach the injector. Gives whether to call it.
template <class T>
bool track(std::set<T>& held, T item, keyAct action) {
    switch (action) {
        case keyAct::down: return held.insert(item).second;
        case keyAct::up: return held.erase(item) == 1;
        case keyAct::tap: return true;
    }
    return true;
}

// An unknown name as its error (and so the log) shows it: a phone may send kilobytes.
std::string shownName(std::string_view name) {
    if (name.size() <= shownNameLimit) return quoteQ(name);
    std::size_t cut = shownNameLimit;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    return quoteQ(name.substr(0, cut)) + "\u2026";
}

// Whether a code point at the start of valid UTF-8 is a C0 or C1 control (or DEL) other
// than tab and line feed; gives its length in bytes, 0 when it is kept.
std::size_t controlLength(std::string_view text) {
    const auto b = static_cast<unsigned char>(text[0]);
    if (b < 0x20) return b == '\t' || b == '\n' ? 0 : 1;
    if (b == 0x7F) return 1;
    // U+0080 to U+009F are C2 80 to C2 9F.
    if (b == 0xC2 && text.size() > 1 && static_cast<unsigned char>(text[1]) <= 0x9F) return 2;
    return 0;
}

}  // namespace

std::string withoutControls(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    while (!text.empty()) {
        const std::size_t control = controlLength(text);
        if (control == 0) kept += text.front();
        text.remove_prefix(control == 0 ? 1 : control);
    }
    return kept;
}

Result<keyAct> parseAct(std::string_view text) {
    if (text.empty() || text == "t") return keyAct::tap;
    if (text == "d") return keyAct::down;
    if (text == "u") return keyAct::up;
    return Error("aksi tidak dikenal " + shownName(text));
}

Result<mouseButton> parseButton(std::string_view text) {
    if (text.empty() || text == "left") return mouseButton::left;
    if (text == "right") return mouseButton::right;
    if (text == "middle") return mouseButton::middle;
    return Error("tombol mouse tidak dikenal " + shownName(text));
}

Error inputSession::handle(const protocol::input& msg) {
    if (!input) return inputOffError;
    return std::visit([this](const auto& m) { return carryOut(m); }, msg);
}

Error inputSession::carryOut(const protocol::buttonPress& msg) {
    const auto button = parseButton(msg.button);
    if (!button) return button.error();
    const auto action = parseAct(msg.action);
    if (!action) return action.error();
    if (!track(buttons, *button, *action)) return {};
    return input->Button(*button, *action);
}

Error inputSession::carryOut(const protocol::keyPress& msg) {
    const auto code = lookupKey(msg.key);
    if (!code) return Error("tombol tidak dikenal " + shownName(msg.key));
    const auto action = parseAct(msg.action);
    if (!action) return action.error();
    if (!track(keys, *code, *action)) return {};
    return input->Key(*code, *action);
}

Error inputSession::carryOut(const protocol::pointerMove& msg) {
    if (msg.x == 0 && msg.y == 0) return {};
    return input->Move(std::clamp(msg.x, -moveLimit, moveLimit), std::clamp(msg.y, -moveLimit, moveLimit));
}

// Control characters would reach the focused program as keys of their own (escape,
// backspace, a carriage return that submits); tab and line feed are text.
Error inputSession::carryOut(const protocol::typedText& msg) {
    const std::string_view s = msg.text;
    if (s.empty() || !validUtf8(s)) return {};
    if (runeCount(s) > maxTextRunes)
        return Error("teks terlalu panjang (maks " + std::to_string(maxTextRunes) + " karakter)");
    const std::string text = withoutControls(s);
    if (text.empty()) return {};
    return input->Text(text);
}

Error inputSession::carryOut(const protocol::wheelTurn& msg) {
    if (msg.x == 0 && msg.y == 0) return {};
    return input->Wheel(std::clamp(msg.x, -wheelLimit, wheelLimit), std::clamp(msg.y, -wheelLimit, wheelLimit));
}

Error inputSession::releaseAll() {
    if (!input) return {};
    Error first;
    // Keys before buttons, and every entry is dropped even when its release fails: a
    // failed release cannot be retried usefully once the connection is gone.
    for (const std::uint16_t code : keys) {
        Error err = input->Key(code, keyAct::up);
        if (err && !first) first = std::move(err);
    }
    keys.clear();
    for (const mouseButton button : buttons) {
        Error err = input->Button(button, keyAct::up);
        if (err && !first) first = std::move(err);
    }
    buttons.clear();
    return first;
}

}  // namespace lirvano
