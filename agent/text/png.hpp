// PNG image of a QR symbol, as the pairing page shows it.
#pragma once

#include <string>

#include "text/error.hpp"
#include "text/qr.hpp"

namespace lirvano {

// A square PNG of pixels x pixels with quiet zone 4 and a two-colour palette (index 0 white,
// index 1 black, 1 bit per pixel). With N modules per side including the quiet zone, pixel
// (x, y) shows module (x * N / pixels, y * N / pixels): the symbol fills the whole image and
// modules differ in width by at most one pixel. pixels must be at least N.
Result<std::string> qrPng(const qrCode& code, int pixels = 512);

}  // namespace lirvano
