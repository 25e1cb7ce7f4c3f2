// The portable scaler (the one a Mac without libyuv builds with) against
// libyuv itself.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/pixel_scale.h"

using namespace mirevo;

#if __has_include(<libyuv/scale_argb.h>)
#include <libyuv/scale_argb.h>

#include <random>

// The Mac's scaler gives libyuv's box-filtered result byte for byte (as
// libyuv's x86 rows compute it): whole images and bands of rows, for the
// passes the screenshot pipeline makes on the screens Macs have (exact
// halves, halves of odd sizes both ways, the last step of less than two)
// and a few others (a side kept, a third). Not matched: a halving exact one
// way and not the other (a screen with one odd side), whole steps beyond
// two, sides of one pixel; the pipeline asks for none of them on a Mac.
TEST(MacPixels, TheScaleIsLibyuvsBoxFilterByteForByte) {
  struct Case {
    int sw, sh, dw, dh;
  };
  const Case cases[] = {
      {2880, 1800, 1440, 900}, {1440, 900, 1366, 854}, {2881, 1801, 1440, 900}, {3456, 2234, 1728, 1117},
      {1512, 982, 1366, 887},  {3024, 1964, 1512, 982}, {1366, 768, 1366, 700},  {1366, 768, 1000, 768},
      {1728, 1117, 1366, 883}, {2560, 1600, 1280, 800}, {1280, 1024, 1280, 900}, {97, 61, 40, 25},
      {1920, 1080, 1366, 768}, {2940, 1912, 1470, 956}, {33, 7, 32, 7},          {800, 600, 799, 599},
  };
  std::mt19937 random(7);
  for (const Case& c : cases) {
    const std::size_t src_stride = 4 * static_cast<std::size_t>(c.sw) + 12;  // rows padded, as captures may be
    std::vector<std::uint8_t> src(src_stride * c.sh);
    for (auto& b : src) b = static_cast<std::uint8_t>(random());
    // Smooth areas and hard edges too, as on a screen.
    for (int y = 0; y < c.sh / 2; ++y)
      for (int x = 0; x < c.sw; ++x)
        for (int k = 0; k < 4; ++k) src[y * src_stride + 4 * x + k] = static_cast<std::uint8_t>((x * 7 + y * 3) >> (k + 1));
    const std::size_t dst_stride = 4 * static_cast<std::size_t>(c.dw);
    std::vector<std::uint8_t> want(dst_stride * c.dh), got(dst_stride * c.dh, 0xAB);
    ASSERT_EQ(libyuv::ARGBScaleClip(src.data(), static_cast<int>(src_stride), c.sw, c.sh, want.data(),
                                    static_cast<int>(dst_stride), c.dw, c.dh, 0, 0, c.dw, c.dh, libyuv::kFilterBox),
              0);
    ASSERT_TRUE(image::scale_bgrx_rows(src.data(), src_stride, c.sw, c.sh, got.data(), dst_stride, c.dw,
                                                 c.dh, 0, c.dh));
    std::size_t first = 0;
    while (first < want.size() && want[first] == got[first]) ++first;
    EXPECT_EQ(first, want.size()) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << ": byte " << first
                                  << " (row " << first / dst_stride << ", x " << first % dst_stride / 4
                                  << ") is " << int(got[first]) << ", libyuv has " << int(want[first]);
    // A band of rows alone is the same rows of the whole.
    if (c.dh >= 3) {
      std::vector<std::uint8_t> band(dst_stride * c.dh, 0);
      const int y0 = c.dh / 3, y1 = 2 * c.dh / 3 + 1;
      ASSERT_TRUE(image::scale_bgrx_rows(src.data(), src_stride, c.sw, c.sh, band.data(), dst_stride, c.dw,
                                                   c.dh, y0, y1));
      EXPECT_TRUE(std::equal(band.begin() + y0 * dst_stride, band.begin() + y1 * dst_stride,
                             got.begin() + y0 * dst_stride))
          << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
    }
  }
  std::uint8_t px[4] = {};
  EXPECT_FALSE(image::scale_bgrx_rows(px, 4, 1, 1, px, 4, 2, 1, 0, 1));  // no enlarging
}
#endif
