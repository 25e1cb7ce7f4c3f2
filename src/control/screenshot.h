// Screenshots: the assistant's scaled image and the dashboard's full-size
// frame, each from a fresh capture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mirevo::control {

struct Picture {
  std::string bytes;
  std::string mime_type = "image/png";
  int w = 0, h = 0;
};

// A fresh full-resolution capture as PNG (RGB, no alpha). Any thread; logs
// nothing.
Picture _grab_full();

// A fresh capture scaled by the image factor; logs "screenshot". PNG, or,
// when the PNG would be larger than `max_bytes`, a JPEG of the same pixels
// that fits (said once per process on stderr). Throws when nothing fits.
Picture screenshot(std::size_t max_bytes = SIZE_MAX);

}  // namespace mirevo::control
