// The pixel library on a Mac without libyuv (Homebrew has no formula): the
// plain C++ scaler of pixel_scale.h, which gives libyuv's box-filtered
// result byte for byte, so screenshots are the same pixels on both systems
// (Accelerate's vImage scales with Lanczos instead). Any band of rows comes
// out as the whole pass would give it, so large images are scaled as two
// halves side by side.
#include "image/parts.h"
#include "image/pixel_scale.h"

namespace mirevo::image::detail {

bool scale_pixel_rows(const View& src, std::uint8_t* dst, std::size_t stride, int w, int h, int y0, int y1) {
  bool ok[2] = {true, true};
  auto rows = [&](int a, int b, bool& done) {
    done = scale_bgrx_rows(src.px, src.stride, src.w, src.h, dst, stride, w, h, a, b);
  };
  const int n = y1 - y0;
  if (n >= 2 && stride * static_cast<std::size_t>(n) >= kSplitBytes)
    side_by_side([&] { rows(y0, y0 + n / 2, ok[0]); }, [&] { rows(y0 + n / 2, y1, ok[1]); });
  else
    rows(y0, y1, ok[0]);
  return ok[0] && ok[1];
}

bool scale_pixels(const View& src, std::uint8_t* dst, std::size_t stride, int w, int h) {
  return scale_pixel_rows(src, dst, stride, w, h, 0, h);
}

bool bgrx_to_rgb(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst, std::size_t dst_stride, int w,
                 int rows) {
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* s = src + static_cast<std::size_t>(y) * src_stride;
    std::uint8_t* d = dst + static_cast<std::size_t>(y) * dst_stride;
    for (int x = 0; x < w; ++x, s += 4, d += 3) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
  }
  return true;
}

}  // namespace mirevo::image::detail
