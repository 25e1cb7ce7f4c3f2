// The pixel library on a Mac without libyuv: Accelerate's vImage, which
// spreads its work over the cores itself. B, G, R, X rows are scaled as any
// four-channel image; the conversion to R, G, B drops the fourth byte.
#include <Accelerate/Accelerate.h>

#include <cstring>
#include <vector>

#include "control/image_parts.h"

namespace mirevo::control::image::detail {

bool scale_pixels(const View& src, std::uint8_t* dst, std::size_t stride, int w, int h) {
  const vImage_Buffer from{const_cast<std::uint8_t*>(src.px), static_cast<vImagePixelCount>(src.h),
                           static_cast<vImagePixelCount>(src.w), src.stride};
  const vImage_Buffer to{dst, static_cast<vImagePixelCount>(h), static_cast<vImagePixelCount>(w), stride};
  return vImageScale_ARGB8888(&from, &to, nullptr, kvImageNoFlags) == kvImageNoError;
}

// vImage scales whole images only: the rows asked for come from a whole
// scale into a scratch buffer.
bool scale_pixel_rows(const View& src, std::uint8_t* dst, std::size_t stride, int w, int h, int y0, int y1) {
  thread_local std::vector<std::uint8_t> whole;
  whole.resize(stride * static_cast<std::size_t>(h));
  if (!scale_pixels(src, whole.data(), stride, w, h)) return false;
  std::memcpy(dst + stride * static_cast<std::size_t>(y0), whole.data() + stride * static_cast<std::size_t>(y0),
              stride * static_cast<std::size_t>(y1 - y0));
  return true;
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

}  // namespace mirevo::control::image::detail
