// The console banner: source, input state, PIN, phone URLs and the QR code of the first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lirvano {

// The whole banner text (UTF-8, line feeds) for the given phone base URLs. The QR code
// holds the first base with the one-time pairing token (pairingURL); an empty token (none
// could be drawn) leaves the bare base, whose page asks for the PIN. A non-empty inputPath
// (how input reaches the PC, or that nothing does) gets a line below the input state. The
// QR code is indented like the text; its light modules are drawn in the text colour, which
// reads only on a dark background, so a console that takes colour sequences (qrColours)
// gets the code in white on black whatever its theme.
std::string bannerText(std::string_view sourceName, bool inputOn, std::string_view pin, std::string_view token,
                       const std::vector<std::string>& bases, std::string_view inputPath = {},
                       bool qrColours = false);

// A base URL followed by "/?pin=" and the PIN, written unchanged.
std::string phoneURL(std::string_view base, std::string_view pin);

// The log line of a change of the PC's addresses: the phone's new URL (and the others), or
// that there is none any more.
std::string addressChangeLine(std::string_view pin, const std::vector<std::string>& bases);

}  // namespace lirvano
