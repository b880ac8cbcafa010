// The pairing page: the PC-side page with a QR code of the first phone URL, the PIN and the
// plain base URLs. It shows the PIN, so the route serves it to loopback browsers only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "text/error.hpp"

namespace lirvano {

// Parses the page's template. Call once before start-up; the agent must not start when it
// fails (the template is fixed text, so it never does). Rendering prepares it on first use
// anyway, so forgetting the call costs only that one-time parse on the first request.
Error prepareTemplate();

// The page for the given PIN, pairing token and phone base URLs ("http://a.b.c.d:port");
// the QR code holds pairingURL(bases[0], token) at level M. Errors: the encoder's text (e.g. "content too long to
// encode") unchanged, since it becomes the route's message; "tidak menemukan alamat jaringan
// lokal" when bases is empty. Safe to call from several threads at once.
Result<std::string> renderPairPage(std::string_view pin, std::string_view token,
                                   const std::vector<std::string>& bases);

// The phone URL a QR code carries: the base, "/#t=" and the one-time pairing token. In
// the fragment the token never reaches a request line, a Referer or a log.
std::string pairingURL(std::string_view base, std::string_view token);

// What the open pairing page polls: {"phones":[addresses...],"pin":"..."}, so that it can
// name the connected phones and notice a restart (a new PIN).
std::string pairStateJson(std::string_view pin, const std::vector<std::string>& phones);

}  // namespace lirvano
