#include "http/pair_page.hpp"

#include "text/base64.hpp"
#include "text/json.hpp"
#include "text/png.hpp"
#include "text/qr.hpp"
#include "text/web_text.hpp"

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
.state{margin:0 0 16px;padding:10px 14px;border-radius:12px;border:1px solid #f2555a;font-weight:600}
.state:empty{display:none}
.stopped img,.stopped .pin{opacity:.25}
.phones{margin:16px 0 0;font-size:15px}
.help{margin:8px 0 0}
</style>
</head>
<body>
<div class="card">
<p id="state" class="state" role="status"></p>
<h1>Pindai dengan kamera HP</h1>
<p class="muted note">HP dan komputer harus terhubung ke WiFi yang sama.</p>
<img src="data:image/png;base64,{{QR}}" alt="QR">
<div class="muted label">PIN</div>
<div class="pin">{{PIN}}</div>
<p class="muted">Atau ketik di browser HP:<br>
{{range .Bare}}<code>{{.}}</code><br>
{{end}}</p>
<p id="phones" class="phones" role="status">Belum ada HP terhubung.</p>
<p id="help" class="muted help" hidden>HP belum tersambung? Pastikan HP di WiFi yang sama dengan komputer. Di Windows, izinkan Lirvano di Windows Firewall untuk jaringan Private (lihat README, bagian Windows).</p>
</div>
<script>
// The page polls the agent that served it, so that it stays true: it says so when the
// agent has stopped, loads itself again once the agent answers after that (a restart
// draws a new PIN and QR code), and names the phones that are connected.
(function () {
  var POLL_MS = 1500;
  var HELP_AFTER_MS = 15000;
  var pin = document.querySelector('.pin').textContent;
  var state = document.getElementById('state');
  var phones = document.getElementById('phones');
  var help = document.getElementById('help');
  var opened = Date.now();
  var lost = false;
  var everConnected = false;
  function stopped() {
    lost = true;
    document.body.classList.add('stopped');
    state.textContent = 'Lirvano di komputer sudah berhenti. Jalankan lagi; halaman ini menyambung sendiri.';
  }
  function show(s) {
    if (lost || s.pin !== pin) {
      location.reload();
      return;
    }
    var list = s.phones || [];
    if (list.length > 0) everConnected = true;
    var text = list.length > 0 ? 'HP terhubung: ' + list.join(', ') : 'Belum ada HP terhubung.';
    if (phones.textContent !== text) phones.textContent = text;
    help.hidden = everConnected || Date.now() - opened < HELP_AFTER_MS;
  }
  function poll() {
    fetch('/api/pair-state', { cache: 'no-store' })
      .then(function (r) {
        if (!r.ok) throw new Error('status ' + r.status);
        return r.json();
      })
      .then(show, stopped)
      .then(function () {
        setTimeout(poll, POLL_MS);
      });
  }
  poll();
})();
</script>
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

}  // namespace

std::string pairStateJson(std::string_view pin, const std::vector<std::string>& phones) {
    std::string list = "[";
    for (std::size_t i = 0; i < phones.size(); ++i) {
        if (i > 0) list += ',';
        list += jsonString(phones[i]);
    }
    list += ']';
    return jsonObject({{"phones", list}, {"pin", jsonString(pin)}});
}

Error prepareTemplate() { return preparedTemplate().error(); }

std::string pairingURL(std::string_view base, std::string_view token) {
    return std::string(base) + "/#t=" + std::string(token);
}

Result<std::string> renderPairPage(std::string_view pin, std::string_view token,
                                   const std::vector<std::string>& bases) {
    const auto& prepared = preparedTemplate();
    if (!prepared) return prepared.error();
    if (bases.empty()) return Error("tidak menemukan alamat jaringan lokal");
    auto qr = qrImageBase64(pairingURL(bases.front(), token));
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

}  // namespace lirvano
