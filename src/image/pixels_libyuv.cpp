// The pixel library: libyuv. Its scaler can compute any band of output rows
// exactly as one whole pass would, so large images are scaled as two halves
// side by side.
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

#include "image/parts.h"

namespace mirevo::image::detail {

bool scale_pixel_rows(const View& src, std::uint8_t* dst, std::size_t stride, int w, int h, int y0, int y1) {
  int status[2] = {0, 0};
  auto rows = [&](int a, int b, int& rc) {
    rc = libyuv::ARGBScaleClip(src.px, static_cast<int>(src.stride), src.w, src.h, dst, static_cast<int>(stride),
                               w, h, 0, a, w, b - a, libyuv::kFilterBox);
  };
  const int n = y1 - y0;
  if (n >= 2 && stride * static_cast<std::size_t>(n) >= kSplitBytes)
    side_by_side([&] { rows(y0, y0 + n / 2, status[0]); }, [&] { rows(y0 + n / 2, y1, status[1]); });
  else
    rows(y0, y1, status[0]);
  return status[0] == 0 && status[1] == 0;
}

bool scale_pixels(const View& src, std::uint8_t* dst, std::size_t stride, int w, int h) {
  return scale_pixel_rows(src, dst, stride, w, h, 0, h);
}

bool bgrx_to_rgb(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst, std::size_t dst_stride, int w,
                 int rows) {
  // libyuv's "RAW" is R, G, B in memory.
  return libyuv::ARGBToRAW(src, static_cast<int>(src_stride), dst, static_cast<int>(dst_stride), w, rows) == 0;
}

}  // namespace mirevo::image::detail
