// Decoders of the program's PNG and JPEG output that share no code with its
// encoders: libpng and libjpeg-turbo's decoder (decoders_libs.cpp), or on
// Windows, where Debian builds neither, Windows Imaging Component
// (tests/windows/decoders_wic.cpp). A file that does not decode is a test
// failure, reported where it happens, and an empty result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mirevo::decoders {

struct Decoded {
  int w = 0, h = 0;
  // PNG: the file itself is 8-bit RGB without alpha. JPEG: no channel is
  // subsampled.
  bool native_rgb = false;
  std::vector<std::uint8_t> rgb;  // R, G, B per pixel
};

Decoded decode_png(const std::string& png);
Decoded decode_jpeg(const std::string& jpeg);

// Why the JPEG encoder here cannot be held to the quality and the full
// chroma it is asked for, or empty when it can (Wine's WIC encoder ignores
// both options and writes quality 75 with 4:2:0 chroma).
std::string jpeg_options_ignored();

}  // namespace mirevo::decoders
