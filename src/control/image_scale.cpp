// Scaling of captures: libyuv's box filter, halving first while the target
// is at most half, upper and lower halves on two threads.
#include <libyuv/scale_argb.h>

#include <string>

#include "control/image_parts.h"

namespace mirevo::control::image {
namespace detail {
namespace {

// ---- Scaling.

// libyuv's ARGB scaler refuses wider or taller sources than this.
constexpr int kMaxScaleSide = 32768;

[[noreturn]] void cannot_scale(const View& src, int w, int h) {
  throw std::runtime_error("캡처(" + std::to_string(src.w) + "x" + std::to_string(src.h) + ")를 " +
                           std::to_string(w) + "x" + std::to_string(h) + "로 줄일 수 없습니다");
}

View scale_once(const View& src, int w, int h, std::vector<std::uint8_t>& buffer) {
  const std::size_t stride = 4 * static_cast<std::size_t>(w);
  std::uint8_t* dst = sized(buffer, stride * static_cast<std::size_t>(h));
  // Output rows [y0, y1). Clipping only picks which rows are computed:
  // every row comes out exactly as in one whole pass.
  int status[2] = {0, 0};
  auto rows = [&](int y0, int y1, int& rc) {
    rc = libyuv::ARGBScaleClip(src.px, static_cast<int>(src.stride), src.w, src.h, dst, static_cast<int>(stride),
                               w, h, 0, y0, w, y1 - y0, libyuv::kFilterBox);
  };
  if (h >= 2 && stride * static_cast<std::size_t>(h) >= kSplitBytes)
    side_by_side([&] { rows(0, h / 2, status[0]); }, [&] { rows(h / 2, h, status[1]); });
  else
    rows(0, h, status[0]);
  if (status[0] != 0 || status[1] != 0) cannot_scale(src, w, h);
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
  // most half keeps every source pixel in the average.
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
