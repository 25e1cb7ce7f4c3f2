// Internal to the image module (image_*.cpp): pixel views, the buffers each
// thread keeps, the helper thread that runs the lower half of a job, and the
// stages the public functions of image.h put together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/image.h"
#include "sys/sys.h"

namespace mirevo::image::detail {

// Pixels as B, G, R, X bytes, wherever they live: a capture, or a scratch
// buffer that a thread keeps from one screenshot to the next.
struct View {
  const std::uint8_t* px = nullptr;
  int w = 0, h = 0;
  std::size_t stride = 0;
  const std::uint8_t* row(std::size_t y) const { return px + y * stride; }
};

inline View view_of(const platform::Capture& c) {
  if (c.width < 1 || c.height < 1) throw std::runtime_error("캡처한 화면이 비어 있습니다");
  if (c.stride < 4 * static_cast<long long>(c.width) ||
      c.bytes() < static_cast<std::size_t>(c.stride) * static_cast<std::size_t>(c.height))
    throw std::runtime_error("캡처한 픽셀 데이터가 크기보다 짧습니다");
  return View{c.data(), c.width, c.height, static_cast<std::size_t>(c.stride)};
}

// Large buffers are kept per thread and reused: allocating, zeroing and
// faulting in megabytes on every screenshot costs more than the work.
struct Scratch {
  std::vector<std::uint8_t> half, scaled;  // scaling stages
  std::vector<std::uint8_t> part[2];       // compressed halves
};
extern thread_local Scratch _scratch;

// A buffer that grows gets its fresh pages mapped in at once, before they
// are zeroed: a first screenshot of a process spends more on page faults in
// megabytes of new buffers than on its work.
inline std::uint8_t* sized(std::vector<std::uint8_t>& v, std::size_t n) {
  if (v.size() < n) {
    if (v.capacity() < n) {
      v.reserve(n);
      sys::map_in(v.data(), n, true);
    }
    v.resize(n);
  }
  return v.data();
}

// Runs `upper` here and `lower` on the helper thread at once (one after the
// other when the helper is busy or there is one core); rethrows the first
// failure after both have ended.
void side_by_side(const std::function<void()>& upper, const std::function<void()>& lower);

// A job started on the helper thread, for the caller to join later; when
// the helper is taken or there is one core it does not start, and the
// caller does the work itself. Holds the helper until joined: made and
// joined on one thread, which calls no side_by_side in between (the job's
// own calls run their halves one after the other).
class Ahead {
 public:
  explicit Ahead(std::function<void()> job);
  ~Ahead();  // joins; a failure goes unreported
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;
  bool started() const { return own_; }
  // Waits for the job to end; rethrows its failure.
  void join();

 private:
  std::function<void()> job_;
  bool own_ = false, joined_ = false;
};

// Below this much pixel data a second thread costs more than it saves.
inline constexpr std::size_t kSplitBytes = 512 * 1024;

// ---- The pixel library of this build (pixels_libyuv.cpp; where there is
// no libyuv, as on a Mac, pixels_portable.cpp, which gives its pixels).

// Box-filtered scale of src to w x h into dst (`stride` bytes a row); may
// share the work with the helper thread. False when the library refuses.
bool scale_pixels(const View& src, std::uint8_t* dst, std::size_t stride, int w, int h);

// Only the output rows [y0, y1) of that scale, exactly as the whole would
// have them; may share the work with the helper thread.
bool scale_pixel_rows(const View& src, std::uint8_t* dst, std::size_t stride, int w, int h, int y0, int y1);

// B, G, R, X rows to R, G, B rows. False when the library refuses.
bool bgrx_to_rgb(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst, std::size_t dst_stride, int w,
                 int rows);

// Box-filtered downscale into this thread's scratch (valid until its next
// scale).
View scale_view(const View& src, int w, int h);

// PNG of the view, 8-bit RGB.
std::string encode_view(const View& src, PngFilter filter);

// ---- Kept results, for redoing only what changed (Incremental).

// A scaling's passes (the halvings, then the last step), kept with their
// pixels so that changed source rows redo only the output rows they reach.
struct ScaleState {
  int src_w = 0, src_h = 0, w = 0, h = 0;
  std::vector<std::vector<std::uint8_t>> buffers;  // one per pass
};

// scale_view(src, w, h) into `state`, redoing only the output rows that the
// source rows in `changed` reach (everything when `changed` is null or the
// sizes differ from the last call). `redone` gets the output rows written.
View scale_kept(const View& src, int w, int h, ScaleState& state, const std::vector<RowRange>* changed,
                std::vector<RowRange>& redone);

// scale_kept in steps, for a source whose rows arrive from the top down:
// plan_scale works out the output rows of each pass to redo (and sizes the
// buffers), scale_arrived then does those that the source rows [0, arrived)
// settle, and is called again as more arrive; with arrived = src.h it
// finishes, and the last pass's rows are what scale_kept calls redone.
struct ScaleWork {
  struct Pass {
    int w = 0, h = 0;
    std::vector<RowRange> rows;  // output rows to redo, merged
    int done = 0;                // those above this are done
  };
  std::vector<Pass> passes;
};
ScaleWork plan_scale(const View& src, int w, int h, ScaleState& state, const std::vector<RowRange>* changed);
View scale_arrived(const View& src, ScaleState& state, ScaleWork& work, int arrived);

// A PNG kept in row bands, each compressed on its own: a band whose rows
// (and the row above its first, which that row is filtered against) did not
// change keeps its bytes.
struct PngBand {
  std::vector<std::uint8_t> bytes;
  std::size_t size = 0;
  std::uint32_t adler = 1;
  std::uint64_t in_len = 0;
  bool stale = true;  // its rows changed since it was compressed
};
struct PngBands {
  int w = 0, h = 0;
  std::vector<PngBand> bands;
};

// Redoes the bands of the PNG of `v` that rows in `changed` touch
// (everything when it is null or the size differs from the last call) and
// returns the size of the whole file, which png_file then makes. Once the
// bands compressed so far and those kept already make the file larger than
// `max_bytes`, it stops: it returns a size above `max_bytes` (not the
// file's), and the bands left stay stale for a later call.
std::size_t png_update(const View& v, PngBands& state, const std::vector<RowRange>* changed,
                       std::size_t max_bytes = SIZE_MAX);
// The file; throws std::logic_error when png_update left bands stale.
std::string png_file(const PngBands& state);

// Baseline JPEG 4:4:4 of the view, with a restart marker after every row of
// MCUs (8 pixel rows), in one pass.
std::string encode_jpeg_view(const View& src, int quality);

// That JPEG kept as the coded bytes of each 8-row band, between the
// restart markers: a band whose rows did not change keeps its bytes.
struct JpegBand {
  std::vector<std::uint8_t> bytes;
  bool stale = true;
};
struct JpegBands {
  int w = 0, h = 0, quality = 0;
  std::vector<std::uint8_t> header;  // SOI up to the end of SOS
  std::vector<JpegBand> bands;
};

// Marks the bands that rows in `changed` touch as to be coded again (all of
// them when it is null or the size differs from the last call).
void jpeg_mark_changed(JpegBands& state, int w, int h, const std::vector<RowRange>* changed);
// Codes the marked bands of `v` (all when the size or quality differ from
// the last call) and returns the size of the whole file.
std::size_t jpeg_update(const View& v, int quality, JpegBands& state);
// The file: byte for byte encode_jpeg_view of the pixels the bands were
// coded from.
std::string jpeg_file(const JpegBands& state);

}  // namespace mirevo::image::detail
