// Scaling of captures: a box filter (the pixel library's), halving first
// while the target is at most half.
#include <string>

#include "control/image_parts.h"

namespace mirevo::control::image {
namespace detail {
namespace {

// ---- Scaling.

// The pixel libraries refuse (libyuv) or mishandle wider or taller sources.
constexpr int kMaxScaleSide = 32768;

[[noreturn]] void cannot_scale(const View& src, int w, int h) {
  throw std::runtime_error("캡처(" + std::to_string(src.w) + "x" + std::to_string(src.h) + ")를 " +
                           std::to_string(w) + "x" + std::to_string(h) + "로 줄일 수 없습니다");
}

View scale_once(const View& src, int w, int h, std::vector<std::uint8_t>& buffer) {
  const std::size_t stride = 4 * static_cast<std::size_t>(w);
  std::uint8_t* dst = sized(buffer, stride * static_cast<std::size_t>(h));
  if (!scale_pixels(src, dst, stride, w, h)) cannot_scale(src, w, h);
  return View{dst, w, h, stride};
}

}  // namespace

// The result lives in this thread's scratch until its next scale.
View scale_view(const View& src, int w, int h) {
  if (w < 1 || h < 1 || w > src.w || h > src.h || src.w > kMaxScaleSide || src.h > kMaxScaleSide)
    cannot_scale(src, w, h);
  // libyuv has a true box filter for ARGB only at exact halves; between
  // those it interpolates from the nearest 2x2 pixels, which drops detail
  // once the step exceeds two pixels. Halving first while the target is at
  // most half keeps every source pixel in the average (whichever library).
  View from = src;
  int round = 0;
  while (2 * w <= from.w && 2 * h <= from.h) {
    // Alternate buffers so no pass reads the one it writes.
    from = scale_once(from, from.w / 2, from.h / 2, round++ % 2 ? _scratch.scaled : _scratch.half);
  }
  return scale_once(from, w, h, round % 2 ? _scratch.scaled : _scratch.half);
}

}  // namespace detail

platform::Capture scale(const platform::Capture& src, int w, int h) {
  const detail::View v = detail::scale_view(detail::view_of(src), w, h);
  platform::Capture out;
  out.width = v.w;
  out.height = v.h;
  out.stride = static_cast<int>(v.stride);
  out.pixels.assign(v.px, v.px + v.stride * static_cast<std::size_t>(v.h));
  return out;
}

}  // namespace mirevo::control::image
