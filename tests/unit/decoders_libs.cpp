#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>

#include "decoders.h"

namespace mirevo::decoders {

Decoded decode_png(const std::string& png) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) {
    ADD_FAILURE() << "libpng: " << img.message;
    return {};
  }
  Decoded d;
  d.w = static_cast<int>(img.width);
  d.h = static_cast<int>(img.height);
  d.native_rgb = img.format == PNG_FORMAT_RGB;
  img.format = PNG_FORMAT_RGB;
  d.rgb.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, d.rgb.data(), 0, nullptr)) {
    ADD_FAILURE() << "libpng: " << img.message;
    return {};
  }
  return d;
}

Decoded decode_jpeg(const std::string& jpeg) {
  tjhandle t = tjInitDecompress();
  Decoded d;
  int sub = 0, space = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
  if (tjDecompressHeader3(t, data, jpeg.size(), &d.w, &d.h, &sub, &space) != 0) {
    ADD_FAILURE() << "not a JPEG: " << tjGetErrorStr2(t);
  } else {
    d.rgb.resize(static_cast<std::size_t>(d.w) * d.h * 3);
    EXPECT_EQ(tjDecompress2(t, data, jpeg.size(), d.rgb.data(), d.w, 0, d.h, TJPF_RGB, 0), 0);
    d.native_rgb = sub == TJSAMP_444;
  }
  tjDestroy(t);
  return d;
}

std::string jpeg_options_ignored() { return {}; }

}  // namespace mirevo::decoders
