// The pixel library: libyuv. Its scaler can compute any band of output rows
// exactly as one whole pass would, so large images are scaled as two halves
// side by side.
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

#include "control/image_parts.h"

namespace mirevo::control::image::detail {

bool scale_pixels(const View& src, std::uint8_t* dst, std::size_t stride, int w, int h) {
  int status[2] = {0, 0};
  auto rows = [&](int y0, int y1, int& rc) {
    rc = libyuv::ARGBScaleClip(src.px, static_cast<int>(src.stride), src.w, src.h, dst, static_cast<int>(stride),
                               w, h, 0, y0, w, y1 - y0, libyuv::kFilterBox);
  };
  if (h >= 2 && stride * static_cast<std::size_t>(h) >= kSplitBytes)
    side_by_side([&] { rows(0, h / 2, status[0]); }, [&] { rows(h / 2, h, status[1]); });
  else
    rows(0, h, status[0]);
  return status[0] == 0 && status[1] == 0;
}

bool scale_pixel_rows(const View& src, std::uint8_t* dst, std::size_t stride, int w, int h, int y0, int y1) {
  return libyuv::ARGBScaleClip(src.px, static_cast<int>(src.stride), src.w, src.h, dst, static_cast<int>(stride), w,
                               h, 0, y0, w, y1 - y0, libyuv::kFilterBox) == 0;
}

bool bgrx_to_rgb(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst, std::size_t dst_stride, int w,
                 int rows) {
  // libyuv's "RAW" is R, G, B in memory.
  return libyuv::ARGBToRAW(src, static_cast<int>(src_stride), dst, static_cast<int>(dst_stride), w, rows) == 0;
}

}  // namespace mirevo::control::image::detail
