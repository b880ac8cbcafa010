// The console banner: source, input state, PIN, phone URLs and the QR code of the first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lirvano {

// The whole banner text (UTF-8, line feeds) for the given phone base URLs. The QR code
// holds the first base with the one-time pairing token (pairingURL); an empty token (none
// could be drawn) leaves the bare base, whose page asks for the PIN. A non-empty inputPath
// (how input reaches the PC, or that nothing does) gets a line below the input state.
std::string bannerText(std::string_view sourceName, bool inputOn, std::string_view pin, std::string_view token,
                       const std::vector<std::string>& bases, std::string_view inputPath = {});

// A base URL followed by "/?pin=" and the PIN, written unchanged.
std::string phoneURL(std::string_view base, std::string_view pin);

}  // namespace lirvano
