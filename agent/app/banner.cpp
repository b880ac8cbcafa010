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

std::string bannerText(std::string_view sourceName, bool inputOn, std::string_view pin, std::string_view token,
                       const std::vector<std::string>& bases, std::string_view inputPath) {
    std::string text = "\n  Lirvano " + std::string(agentVersion) +
                       " \u2014 speaker, keyboard & touchpad HP untuk PC\n";
    text += "  Sumber : " + std::string(sourceName) + "\n";
    text += inputOn ? "  Input  : keyboard & touchpad dari HP AKTIF (jangan bagikan PIN)\n"
                    : "  Input  : mati\n";
    if (!inputPath.empty()) text += "  Jalur  : " + std::string(inputPath) + "\n";
    text += "  PIN    : " + std::string(pin) + "\n";
    if (bases.empty()) {
        text += "  ! Tidak menemukan alamat WiFi/LAN. Pastikan laptop terhubung ke jaringan.\n";
        return text;
    }
    for (std::size_t i = 0; i < bases.size(); ++i) {
        text += "  " + padRight(i == 0 ? "Buka di HP" : "atau", 10) + ": " + phoneURL(bases[i], pin) + "\n";
    }
    // The QR code carries a one-time token instead of the PIN (pair_page.hpp); the typed
    // address keeps the PIN, as it is typed by hand.
    const std::string scanned = token.empty() ? bases[0] + "/" : pairingURL(bases[0], token);
    if (Result<qrCode> code = qrEncode(scanned, qrLevel::L)) {
        text += "\n" + qrConsoleText(*code);
    }
    text += "  Tekan Ctrl+C untuk berhenti.\n";
    text += "\n";
    return text;
}

}  // namespace lirvano
