// JPEG through TurboJPEG, and the choice between PNG and JPEG for a result
// that must fit a size.
#include <turbojpeg.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include "image/parts.h"

namespace mirevo::image {
namespace detail {
namespace {

// ---- JPEG, through TurboJPEG; one compressor per thread, kept.

struct JpegCompressor {
  tjhandle handle = tjInitCompress();
  JpegCompressor() = default;
  JpegCompressor(const JpegCompressor&) = delete;
  JpegCompressor& operator=(const JpegCompressor&) = delete;
  ~JpegCompressor() {
    if (handle) tjDestroy(handle);
  }
};

}  // namespace

std::string encode_jpeg_view(const View& src, int quality) {
  thread_local JpegCompressor compressor;
  if (!compressor.handle) throw std::runtime_error("JPEG 압축기를 시작할 수 없습니다");
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(compressor.handle, src.px, src.w, static_cast<int>(src.stride), src.h, TJPF_BGRX, &out,
                             &size, TJSAMP_444, std::clamp(quality, 1, 100), TJFLAG_FASTDCT);
  std::string bytes;
  if (rc == 0) bytes.assign(reinterpret_cast<const char*>(out), size);
  tjFree(out);
  if (rc != 0) throw std::runtime_error(std::string("JPEG 압축에 실패했습니다: ") + tjGetErrorStr2(compressor.handle));
  return bytes;
}

}  // namespace detail

std::string encode_jpeg(const platform::Capture& src, int quality) { return detail::encode_jpeg_view(detail::view_of(src), quality); }

namespace {

// The PNG when it fits; otherwise a JPEG of the same pixels at the highest
// quality that fits. Quality 90 fits a text-dense 1366x853 desktop in about
// 450 KB and a full-screen photo in about 240 KB; lower rungs are for small
// budgets.
Encoded fit(const detail::View& v, std::string png, std::size_t max_bytes) {
  Encoded out{std::move(png), "image/png", 0};
  if (out.bytes.size() <= max_bytes) return out;
  for (int quality = 90; quality >= 10; quality -= 10) {
    out.bytes = detail::encode_jpeg_view(v, quality);
    out.mime_type = "image/jpeg";
    out.quality = quality;
    if (out.bytes.size() <= max_bytes) return out;
  }
  throw std::length_error(std::to_string(v.w) + "x" + std::to_string(v.h) + " 이미지는 품질 10의 JPEG로도 " +
                          std::to_string(out.bytes.size()) + "바이트라서 " + std::to_string(max_bytes) +
                          "바이트 안에 들어가지 않습니다");
}

}  // namespace

Encoded encode_within(const platform::Capture& src, int w, int h, std::size_t max_bytes) {
  const detail::View full = detail::view_of(src);
  const detail::View v = w == full.w && h == full.h ? full : detail::scale_view(full, w, h);
  return fit(v, detail::encode_view(v, kDefaultFilter), max_bytes);
}

struct Incremental::State {
  detail::ScaleState scale;
  detail::PngBands png;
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
    state_->scale = {};
  } else {
    v = detail::scale_kept(full, w, h, state_->scale, changed ? &*changed : nullptr, redone);
  }
  // A fresh scale redid every row; the bands follow what it says it redid.
  Encoded out = fit(v, detail::encode_kept(v, state_->png, changed ? &redone : nullptr), max_bytes);
  st.last = out;
  st.w = w, st.h = h, st.max_bytes = max_bytes;
  return out;
}

}  // namespace mirevo::image
