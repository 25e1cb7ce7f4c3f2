// Scaling of captures: a box filter (the pixel library's), halving first
// while the target is at most half.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "image/parts.h"

namespace mirevo::image {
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

namespace {

// The output rows of one pass (in_h rows to out_h) that input rows [a, b)
// can reach: a box or bilinear step reads at most one row beyond its span
// on either side; two rows of margin make sure.
RowRange reach(RowRange in, int in_h, int out_h) {
  const double r = static_cast<double>(in_h) / out_h;
  const int y0 = std::max(0, static_cast<int>(std::floor(in.begin / r)) - 2);
  const int y1 = std::min(out_h, static_cast<int>(std::ceil(in.end / r)) + 2);
  return {y0, std::max(y0, y1)};
}

std::vector<RowRange> merged(std::vector<RowRange> ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const RowRange& a, const RowRange& b) { return a.begin < b.begin; });
  std::vector<RowRange> out;
  for (const RowRange& r : ranges) {
    if (r.end <= r.begin) continue;
    if (!out.empty() && r.begin <= out.back().end)
      out.back().end = std::max(out.back().end, r.end);
    else
      out.push_back(r);
  }
  return out;
}

}  // namespace

ScaleWork plan_scale(const View& src, int w, int h, ScaleState& state, const std::vector<RowRange>* changed) {
  if (w < 1 || h < 1 || w > src.w || h > src.h || src.w > kMaxScaleSide || src.h > kMaxScaleSide)
    cannot_scale(src, w, h);
  const bool fresh = !changed || state.src_w != src.w || state.src_h != src.h || state.w != w || state.h != h;
  // The passes of scale_view, in the same order and sizes.
  ScaleWork work;
  for (int pw = src.w, ph = src.h; 2 * w <= pw && 2 * h <= ph; pw /= 2, ph /= 2)
    work.passes.push_back({pw / 2, ph / 2, {}, 0});
  work.passes.push_back({w, h, {}, 0});
  if (fresh) state = ScaleState{src.w, src.h, w, h, std::vector<std::vector<std::uint8_t>>(work.passes.size())};
  std::vector<RowRange> rows = fresh ? std::vector<RowRange>{{0, src.h}} : merged(*changed);
  int from_h = src.h;
  for (std::size_t pass = 0; pass < work.passes.size(); ++pass) {
    ScaleWork::Pass& p = work.passes[pass];
    // Sized now: the buffers must not move while passes are under way.
    sized(state.buffers[pass], 4 * static_cast<std::size_t>(p.w) * static_cast<std::size_t>(p.h));
    std::vector<RowRange> out;
    for (const RowRange& r : rows) out.push_back(fresh ? RowRange{0, p.h} : reach(r, from_h, p.h));
    p.rows = merged(std::move(out));
    rows = p.rows;
    from_h = p.h;
  }
  return work;
}

View scale_arrived(const View& src, ScaleState& state, ScaleWork& work, int arrived) {
  View from = src;
  // Rows of `from` that are final.
  int ready = arrived;
  for (std::size_t pass = 0; pass < work.passes.size(); ++pass) {
    ScaleWork::Pass& p = work.passes[pass];
    const std::size_t stride = 4 * static_cast<std::size_t>(p.w);
    std::uint8_t* dst = state.buffers[pass].data();
    // An output row is final once no row still to come can reach it.
    const int until = ready >= from.h ? p.h : reach({ready, from.h}, from.h, p.h).begin;
    for (const RowRange& r : p.rows) {
      const int y0 = std::max(r.begin, p.done), y1 = std::min(r.end, until);
      if (y0 < y1 && !scale_pixel_rows(from, dst, stride, p.w, p.h, y0, y1)) cannot_scale(src, state.w, state.h);
    }
    p.done = std::max(p.done, until);
    from = View{dst, p.w, p.h, stride};
    ready = p.done;
  }
  return from;
}

View scale_kept(const View& src, int w, int h, ScaleState& state, const std::vector<RowRange>* changed,
                std::vector<RowRange>& redone) {
  ScaleWork work = plan_scale(src, w, h, state, changed);
  const View out = scale_arrived(src, state, work, src.h);
  redone = work.passes.back().rows;
  return out;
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

}  // namespace mirevo::image
