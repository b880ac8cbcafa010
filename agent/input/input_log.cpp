#include "input/input_log.hpp"

#include <array>
#include <string>

#include "system/log.hpp"
#include "text/quote.hpp"

namespace lirvano {
namespace {

constexpr std::array<std::string_view, 3> actionNames = {"tap", "down", "up"};
constexpr std::array<std::string_view, 3> buttonNames = {"left", "right", "middle"};

// A value the interpreter never passes prints as empty text rather than failing.
template <class Enum, std::size_t N>
std::string_view nameOf(const std::array<std::string_view, N>& names, Enum value) {
    const auto index = static_cast<std::size_t>(value);
    return index < N ? names[index] : std::string_view();
}

// Line feeds would split the log line; "⏎" keeps them visible on the one line.
std::string markLineFeeds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\n')
            out += "\u23CE";
        else
            out += c;
    }
    return out;
}

}  // namespace

Error logInput::Button(mouseButton button, keyAct action) {
    std::string line = "input btn ";
    line += nameOf(buttonNames, button);
    line += ' ';
    line += nameOf(actionNames, action);
    logLine(line);
    return {};
}

Error logInput::Key(std::uint16_t virtualKey, keyAct action) {
    std::string line = "input key vk=" + hexQ(virtualKey) + ' ';
    line += nameOf(actionNames, action);
    logLine(line);
    return {};
}

Error logInput::Move(std::int64_t dx, std::int64_t dy) {
    logLine("input move " + std::to_string(dx) + ' ' + std::to_string(dy));
    return {};
}

Error logInput::Text(std::string_view utf8) {
    logLine("input text " + quoteQ(markLineFeeds(utf8)));
    return {};
}

Error logInput::Wheel(std::int64_t x, std::int64_t y) {
    logLine("input wheel " + std::to_string(x) + ' ' + std::to_string(y));
    return {};
}

Error logInput::Lock() {
    logLine("input lock");
    return {};
}

std::unique_ptr<Input> newLogInput() { return std::make_unique<logInput>(); }

}  // namespace lirvano
