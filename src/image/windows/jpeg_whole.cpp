// The JPEG writer on Windows, through Windows Imaging Component (behind the
// TurboJPEG calls of turbojpeg.h). WIC writes no restart markers, so a
// stream of screenshots cannot keep the bands that did not change: it keeps
// the whole last file while nothing changed and codes it anew otherwise.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "image/parts.h"
#include "turbojpeg.h"

namespace mirevo::image {
namespace detail {
namespace {

// One compressor per thread, kept.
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

// The whole file is the one band.
void jpeg_mark_changed(JpegBands& state, int w, int h, const std::vector<RowRange>* changed) {
  if (state.bands.empty()) state.bands.resize(1);
  if (!changed || state.w != w || state.h != h || !changed->empty()) state.bands.front().stale = true;
  state.w = w, state.h = h;
}

std::size_t jpeg_update(const View& v, int quality, JpegBands& state) {
  if (state.bands.empty() || state.w != v.w || state.h != v.h || state.quality != quality)
    jpeg_mark_changed(state, v.w, v.h, nullptr);
  state.quality = quality;
  JpegBand& whole = state.bands.front();
  if (whole.stale) {
    const std::string file = encode_jpeg_view(v, quality);
    whole.bytes.assign(file.begin(), file.end());
    whole.stale = false;
  }
  return whole.bytes.size();
}

std::string jpeg_file(const JpegBands& state) {
  if (state.bands.empty()) return {};
  const JpegBand& whole = state.bands.front();
  return std::string(whole.bytes.begin(), whole.bytes.end());
}

}  // namespace detail

std::string encode_jpeg(const platform::Capture& src, int quality) {
  return detail::encode_jpeg_view(detail::view_of(src), quality);
}

}  // namespace mirevo::image
