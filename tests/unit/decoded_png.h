// A PNG decoded by libpng, for unit tests that check what an encoder made.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mirevo::pngtest {

struct DecodedPng {
  int w = 0, h = 0;
  std::vector<std::uint8_t> rgb;  // R, G, B per pixel
};

inline DecodedPng decode_png(const std::string& png) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&img, png.data(), png.size())) << img.message;
  img.format = PNG_FORMAT_RGB;
  DecodedPng d{static_cast<int>(img.width), static_cast<int>(img.height),
               std::vector<std::uint8_t>(PNG_IMAGE_SIZE(img))};
  EXPECT_TRUE(png_image_finish_read(&img, nullptr, d.rgb.data(), 0, nullptr)) << img.message;
  return d;
}

}  // namespace mirevo::pngtest
