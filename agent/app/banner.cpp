#include "app/banner.hpp"

#include "http/pair_page.hpp"
#include "text/qr.hpp"
#include "version.hpp"

namespace lirvano {
namespace {

std::string padRight(std::string_view text, std::size_t width) {
    std::string out(text);
    if (out.size() < width) out.append(width - out.size(), ' ');
    return out;
}

}  // namespace

std::string phoneURL(std::string_view base, std::string_view pin) {
    return std::string(base) + "/?pin=" + std::string(pin);
}

std::string addressChangeLine(std::string_view pin, const std::vector<std::string>& bases) {
    if (bases.empty()) return "alamat jaringan hilang: Tidak menemukan alamat WiFi/LAN. Pastikan laptop terhubung ke jaringan.";
    std::string line = "alamat jaringan berubah, Buka di HP: " + phoneURL(bases[0], pin);
    for (std::size_t i = 1; i < bases.size(); ++i) line += (i == 1 ? " (atau " : ", ") + phoneURL(bases[i], pin);
    if (bases.size() > 1) line += ")";
    return line;
}

namespace {

// Each line of the code indented; in colour, bright white on black from its first column
// to its last, and the console's own colours again before the line feed.
std::string indentedQr(const std::string& block, bool colours) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = block.find('\n', start)) != std::string::npos; start = nl + 1) {
        out += "  ";
        if (colours) out += "\x1b[97;40m";
        out.append(block, start, nl - start);
        if (colours) out += "\x1b[0m";
        out += '\n';
    }
    return out;
}

}  // namespace

std::string bannerText(std::string_view sourceName, bool inputOn, std::string_view pin, std::string_view token,
                       const std::vector<std::string>& bases, std::string_view inputPath, bool qrColours) {
    std::string text = "\n  Lirvano " + std::string(agentVersion) +
                       " \u2014 speaker, keyboard & touchpad HP untuk PC\n";
    text += "  Sumber : " + std::string(sourceName) + "\n";
    text += inputOn ? "  Input  : keyboard & touchpad dari HP AKTIF (jangan bagikan PIN)\n"
                    : "  Input  : mati\n";
    if (!inputPath.empty()) text += "  Jalur  : " + std::string(inputPath) + "\n";
    text += "  PIN    : " + std::string(pin) + "\n";
    if (bases.empty()) {
        text += "  ! Tidak menemukan alamat WiFi/LAN. Pastikan laptop terhubung ke jaringan.\n";
        text += "  Tekan Ctrl+C untuk berhenti.\n";
        text += "\n";
        return text;
    }
    for (std::size_t i = 0; i < bases.size(); ++i) {
        text += "  " + padRight(i == 0 ? "Buka di HP" : "atau", 10) + ": " + phoneURL(bases[i], pin) + "\n";
    }
    // The QR code carries a one-time token instead of the PIN (pair_page.hpp); the typed
    // address keeps the PIN, as it is typed by hand.
    const std::string scanned = token.empty() ? bases[0] + "/" : pairingURL(bases[0], token);
    if (Result<qrCode> code = qrEncode(scanned, qrLevel::L)) {
        text += "\n" + indentedQr(qrConsoleText(*code), qrColours);
    }
    text += "  Tekan Ctrl+C untuk berhenti.\n";
    text += "\n";
    return text;
}

}  // namespace lirvano
