// Pixel conversion, scaling and PNG encoding of captures.
#pragma once

#include <cstdint>
#include <string>

#include "control/platform.h"

namespace mirevo::control::image {

// Box-filtered downscale of a capture to w x h (both >= 1).
platform::Capture scale(const platform::Capture& src, int w, int h);

// PNG, 8-bit RGB, no alpha, of the capture's pixels. Decodes exactly to the
// capture's R, G, B values.
std::string encode_png(const platform::Capture& src);

}  // namespace mirevo::control::image
