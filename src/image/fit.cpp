// The choice between PNG and JPEG for an image that must fit a size, once or
// for a stream of captures that keeps its last result.
#include <array>
#include <optional>
#include <stdexcept>
#include <string>

#include "image/parts.h"

namespace mirevo::image {
namespace {

// The rungs of the quality ladder, 90 down to 10, each with its kept bands.
using JpegLadder = std::array<detail::JpegBands, 9>;
detail::JpegBands& rung(JpegLadder& ladder, int quality) { return ladder[static_cast<std::size_t>(quality / 10 - 1)]; }

// The PNG when it fits; otherwise a JPEG of the same pixels at the highest
// quality that fits. Quality 90 fits a text-dense 1366x853 desktop in about
// 450 KB and a full-screen photo in about 240 KB; lower rungs are for small
// budgets.
// `png` makes the PNG, `png_size` bytes long.
template <class Png>
Encoded fit(const detail::View& v, std::size_t png_size, Png&& png, std::size_t max_bytes, JpegLadder& ladder) {
  if (png_size <= max_bytes) return Encoded{png(), "image/png", 0};
  std::size_t size = 0;
  for (int quality = 90; quality >= 10; quality -= 10) {
    detail::JpegBands& bands = rung(ladder, quality);
    size = detail::jpeg_update(v, quality, bands);
    if (size <= max_bytes) return Encoded{detail::jpeg_file(bands), "image/jpeg", quality};
  }
  throw std::length_error(std::to_string(v.w) + "x" + std::to_string(v.h) + " 이미지는 품질 10의 JPEG로도 " +
                          std::to_string(size) + "바이트라서 " + std::to_string(max_bytes) +
                          "바이트 안에 들어가지 않습니다");
}

}  // namespace

Encoded encode_within(const platform::Capture& src, int w, int h, std::size_t max_bytes) {
  const detail::View full = detail::view_of(src);
  const detail::View v = w == full.w && h == full.h ? full : detail::scale_view(full, w, h);
  JpegLadder ladder;
  std::string png = detail::encode_view(v, kDefaultFilter);
  return fit(v, png.size(), [&] { return std::move(png); }, max_bytes, ladder);
}

struct Incremental::State {
  detail::ScaleState scale;
  detail::PngBands png;
  // Each rung that has been coded keeps its bands, marked as rows change
  // whether or not it is used: the rung that fitted last time may not fit
  // now, and one above it may fit again.
  JpegLadder jpeg;
  // The last result and what it was asked for: a still screen gets it again.
  std::optional<Encoded> last;
  int w = 0, h = 0;
  std::size_t max_bytes = 0;
};

Incremental::Incremental() : state_(std::make_unique<State>()) {}
Incremental::~Incremental() = default;

Encoded Incremental::encode_within(const platform::Capture& src, int w, int h,
                                   const std::optional<std::vector<RowRange>>& changed, std::size_t max_bytes) {
  State& st = *state_;
  if (st.last && changed && changed->empty() && st.w == w && st.h == h && st.max_bytes == max_bytes) return *st.last;
  st.last.reset();
  const detail::View full = detail::view_of(src);
  std::vector<RowRange> redone;
  detail::View v = full;
  if (w == full.w && h == full.h) {
    if (changed) redone = *changed;
    st.scale = {};
  } else {
    v = detail::scale_kept(full, w, h, st.scale, changed ? &*changed : nullptr, redone);
  }
  // A fresh scale redid every row; the bands follow what it says it redid.
  const std::vector<RowRange>* rows = changed ? &redone : nullptr;
  for (detail::JpegBands& bands : st.jpeg)
    if (!bands.bands.empty()) detail::jpeg_mark_changed(bands, v.w, v.h, rows);
  // The PNG is compressed only as far as it can still fit.
  const std::size_t png_size = detail::png_update(v, st.png, rows, max_bytes);
  Encoded out = fit(v, png_size, [&] { return detail::png_file(st.png); }, max_bytes, st.jpeg);
  st.last = out;
  st.w = w, st.h = h, st.max_bytes = max_bytes;
  return out;
}

}  // namespace mirevo::image
