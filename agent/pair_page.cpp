#include "pair_page.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "base64.hpp"
#include "png.hpp"
#include "qr.hpp"
#include "web_text.hpp"

namespace lirvano {
namespace {

// Three slots: {{QR}} in the image's data URL, {{PIN}} in element text, and the list
// {{range .Bare}}...{{.}}...{{end}} whose body repeats per base URL with the URL in element
// text.
constexpr std::string_view pairTemplateText = R"(<!doctype html>
<html lang="id">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Lirvano — pasangkan HP</title>
<style>
body{margin:0;min-height:100vh;display:grid;place-items:center;background:#0f1115;color:#e8eaf0;font:16px system-ui,sans-serif}
.card{text-align:center;padding:32px 40px;background:#181b22;border-radius:20px;max-width:460px}
h1{font-size:22px;margin:0 0 4px}
.muted{color:#8b91a1;font-size:14px;line-height:1.5}
.note{margin:0 0 20px}
.label{margin:20px 0 0}
img{width:300px;height:300px;background:#fff;padding:12px;border-radius:12px}
.pin{font:600 40px ui-monospace,monospace;letter-spacing:.25em;margin:8px 0 4px}
code{background:#232733;padding:2px 6px;border-radius:6px;word-break:break-all}
</style>
</head>
<body>
<div class="card">
<h1>Scan dengan kamera HP</h1>
<p class="muted note">HP dan laptop harus terhubung ke WiFi yang sama.</p>
<img src="data:image/png;base64,{{QR}}" alt="QR">
<div class="muted label">PIN</div>
<div class="pin">{{PIN}}</div>
<p class="muted">Atau ketik di browser HP:<br>
{{range .Bare}}<code>{{.}}</code><br>
{{end}}</p>
</div>
</body>
</html>
)";

// The literal text around the slots, in document order.
struct pairTemplate {
    std::string_view beforeQr, beforePin, beforeBare, itemOpen, itemClose, tail;
};

// Cuts text at the next marker: what came before it goes to piece, the rest stays in text.
bool cutAt(std::string_view& text, std::string_view marker, std::string_view& piece) {
    const auto at = text.find(marker);
    if (at == std::string_view::npos) return false;
    piece = text.substr(0, at);
    text.remove_prefix(at + marker.size());
    return true;
}

Result<pairTemplate> parsePairTemplate(std::string_view text) {
    pairTemplate t;
    const bool complete = cutAt(text, "{{QR}}", t.beforeQr) && cutAt(text, "{{PIN}}", t.beforePin) &&
                          cutAt(text, "{{range .Bare}}", t.beforeBare) && cutAt(text, "{{.}}", t.itemOpen) &&
                          cutAt(text, "{{end}}", t.itemClose);
    if (!complete) return Error("template pair: slot hilang atau tidak berurutan");
    t.tail = text;
    if (t.tail.find("{{") != std::string_view::npos) return Error("template pair: slot tak dikenal");
    // The escapers below are chosen by place; make sure the places are the ones they fit.
    if (!t.beforeQr.ends_with("src=\"data:image/png;base64,"))
        return Error("template pair: {{QR}} tidak di dalam src gambar");
    if (!t.beforePin.ends_with(">") || !t.itemOpen.ends_with(">"))
        return Error("template pair: {{PIN}} atau {{.}} tidak di teks elemen");
    return t;
}

const Result<pairTemplate>& preparedTemplate() {
    static const Result<pairTemplate> prepared = parsePairTemplate(pairTemplateText);
    return prepared;
}

// A URL inside a quoted attribute: normalised as a URL first, then escaped for the attribute.
void appendAttributeUrl(std::string& out, std::string_view url) {
    std::string normalised;
    appendUrlNormalised(normalised, url);
    appendHtmlEscapedStrict(out, normalised);
}

Result<std::string> qrImageBase64(const std::string& phoneUrl) {
    auto code = qrEncode(phoneUrl, qrLevel::M);
    if (!code) return code.error();
    auto png = qrPng(*code, 512);
    if (!png) return png.error();
    return base64Encode(*png);
}

// IPv4 in dotted-decimal form: four decimal fields of 0..255 without leading zeros.
bool parseIPv4(std::string_view text, std::uint8_t* out) {
    for (int field = 0; field < 4; ++field) {
        if (field > 0) {
            if (text.empty() || text.front() != '.') return false;
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        int value = 0;
        while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9')
            value = value * 10 + (text[digits++] - '0');
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[0] == '0')) return false;
        out[field] = static_cast<std::uint8_t>(value);
        text.remove_prefix(digits);
    }
    return text.empty();
}

// IPv6 in text form: up to eight groups of one to four hex digits, one "::" standing for at
// least one zero group, and an optional dotted IPv4 tail in place of the last two groups.
bool parseIPv6(std::string_view text, std::array<std::uint8_t, 16>& out) {
    out.fill(0);
    int filled = 0;   // bytes written so far
    int gap = -1;     // byte position of "::"
    if (text.starts_with("::")) {
        gap = 0;
        text.remove_prefix(2);
    }
    while (!text.empty() && filled < 16) {
        std::size_t digits = 0;
        int value = 0;
        while (digits < text.size() && digits < 5 && hexDigitValue(text[digits]) >= 0)
            value = value * 16 + hexDigitValue(text[digits++]);
        if (digits < text.size() && text[digits] == '.') {
            if (filled > 12 || !parseIPv4(text, out.data() + filled)) return false;
            filled += 4;
            text = {};
            break;
        }
        if (digits == 0 || digits > 4) return false;
        out[static_cast<std::size_t>(filled++)] = static_cast<std::uint8_t>(value >> 8);
        out[static_cast<std::size_t>(filled++)] = static_cast<std::uint8_t>(value & 0xFF);
        text.remove_prefix(digits);
        if (text.empty()) break;
        if (text.front() != ':' || text.size() == 1) return false;
        text.remove_prefix(1);
        if (text.front() == ':') {
            if (gap >= 0) return false;
            gap = filled;
            text.remove_prefix(1);
        }
    }
    if (!text.empty()) return false;
    if (gap < 0) return filled == 16;
    if (filled == 16) return false;
    const int moved = filled - gap;
    for (int i = 0; i < moved; ++i) {
        out[static_cast<std::size_t>(15 - i)] = out[static_cast<std::size_t>(filled - 1 - i)];
        out[static_cast<std::size_t>(filled - 1 - i)] = 0;
    }
    return true;
}

}  // namespace

Error prepareTemplate() { return preparedTemplate().error(); }

Result<std::string> renderPairPage(std::string_view pin, const std::vector<std::string>& bases) {
    const auto& prepared = preparedTemplate();
    if (!prepared) return prepared.error();
    if (bases.empty()) return Error("tidak menemukan alamat jaringan lokal");
    auto qr = qrImageBase64(bases.front() + "/?pin=" + std::string(pin));
    if (!qr) return qr.error();

    const pairTemplate& t = *prepared;
    std::string page;
    page.reserve(pairTemplateText.size() + qr->size() + 64 * (bases.size() + 1));
    page += t.beforeQr;
    appendAttributeUrl(page, *qr);
    page += t.beforePin;
    appendHtmlEscapedStrict(page, pin);
    page += t.beforeBare;
    for (const auto& base : bases) {
        page += t.itemOpen;
        appendHtmlEscapedStrict(page, base);
        page += t.itemClose;
    }
    page += t.tail;
    return page;
}

bool isLoopbackAddress(std::string_view clientAddress) {
    std::array<std::uint8_t, 16> v6{};
    if (parseIPv4(clientAddress, v6.data())) return v6[0] == 127;
    if (!parseIPv6(clientAddress, v6)) return false;
    static constexpr std::array<std::uint8_t, 12> mappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    static constexpr std::array<std::uint8_t, 16> loopback6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (std::equal(mappedPrefix.begin(), mappedPrefix.end(), v6.begin())) return v6[12] == 127;
    return v6 == loopback6;
}

}  // namespace lirvano
