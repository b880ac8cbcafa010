#include "app/flags.hpp"

#include <charconv>
#include <optional>
#include <string_view>

namespace lirvano {
namespace {

enum class flagKind { boolean, integer, text };

struct flagDef {
    std::string_view name;
    flagKind kind;
    std::string_view help;
    std::string_view defaultText;  // shown in the list when not the zero value
};

// In the order of the option list (alphabetical, as the list shows them).
constexpr flagDef flagDefs[] = {
    {"log-input", flagKind::boolean, "untuk pengembangan: catat input dari HP ke log, jangan disuntikkan", ""},
    {"no-browser", flagKind::boolean, "jangan buka halaman QR di browser PC", ""},
    {"no-input", flagKind::boolean, "matikan kontrol keyboard/mouse dari HP (hanya audio)", ""},
    {"pin", flagKind::text, "PIN tetap 6 digit (kosong = acak tiap kali jalan)", ""},
    {"port", flagKind::integer, "port HTTP/WebSocket di jaringan lokal", "8765"},
    {"tone", flagKind::boolean, "kirim nada uji, bukan audio sistem", ""},
};

const flagDef* findFlag(std::string_view name) {
    for (const flagDef& def : flagDefs) {
        if (def.name == name) return &def;
    }
    return nullptr;
}

std::optional<long long> parseInteger(std::string_view text) {
    long long value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+') ++first;
    auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last || first == last) return std::nullopt;
    return value;
}

// Stores one option's value; gives the parser's message on a bad value.
std::optional<std::string> assign(options& out, const flagDef& def, std::string_view value) {
    const std::string flag = "-" + std::string(def.name);
    switch (def.kind) {
        case flagKind::boolean: {
            if (value != "true" && value != "false") {
                return "invalid boolean value \"" + std::string(value) + "\" for " + flag +
                       ": only true or false";
            }
            const bool on = value == "true";
            if (def.name == "tone") out.tone = on;
            if (def.name == "no-browser") out.noBrowser = on;
            if (def.name == "no-input") out.noInput = on;
            if (def.name == "log-input") out.logInput = on;
            return std::nullopt;
        }
        case flagKind::integer: {
            std::optional<long long> number = parseInteger(value);
            if (!number) {
                return "invalid value \"" + std::string(value) + "\" for flag " + flag +
                       ": not an integer";
            }
            out.port = *number;
            return std::nullopt;
        }
        case flagKind::text:
            out.pin = std::string(value);
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

parsedOptions parseOptions(std::span<const std::string> args) {
    parsedOptions result;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg.size() < 2 || arg[0] != '-') break;  // first non-option ends parsing
        std::string_view body = arg.substr(1);
        if (body[0] == '-') {
            body.remove_prefix(1);
            if (body.empty()) break;  // "--" ends parsing
        }
        if (body.empty() || body[0] == '-' || body[0] == '=') {
            return {parseOutcome::error, {}, "bad flag syntax: " + std::string(arg)};
        }
        std::string_view name = body;
        std::optional<std::string_view> inlineValue;
        if (auto eq = body.find('='); eq != std::string_view::npos) {
            name = body.substr(0, eq);
            inlineValue = body.substr(eq + 1);
        }
        const flagDef* def = findFlag(name);
        if (!def) {
            if (name == "h" || name == "help") return {parseOutcome::help, {}, ""};
            return {parseOutcome::error, {}, "flag provided but not defined: -" + std::string(name)};
        }
        std::string_view value;
        if (inlineValue) {
            value = *inlineValue;
        } else if (def->kind == flagKind::boolean) {
            value = "true";
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            return {parseOutcome::error, {}, "flag needs an argument: -" + std::string(name)};
        }
        if (auto problem = assign(result.values, *def, value)) {
            return {parseOutcome::error, {}, *problem};
        }
    }
    return result;
}

std::string usageText() {
    std::string text = "Usage of lirvano:\n";
    for (const flagDef& def : flagDefs) {
        text += "  -";
        text += def.name;
        if (def.kind == flagKind::integer) text += " int";
        if (def.kind == flagKind::text) text += " string";
        text += "\n    \t";
        text += def.help;
        if (!def.defaultText.empty()) {
            text += " (default ";
            text += def.defaultText;
            text += ")";
        }
        text += "\n";
    }
    return text;
}

}  // namespace lirvano
