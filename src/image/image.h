// Pixel conversion, scaling and PNG encoding of captures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace mirevo::image {

// Box-filtered downscale of a capture to w x h (both >= 1, at most the
// capture's size). Throws std::runtime_error when the sizes are unusable.
// The work is shared with a helper thread for large images.
platform::Capture scale(const platform::Capture& src, int w, int h);

// PNG row filters: one for every row, or Adaptive, which picks Sub, Up or
// Paeth per row by the least sum of absolute values. encode_png uses
// kDefaultFilter; the others exist so the benchmark can show why (size
// against time on realistic desktops).
enum class PngFilter { None, Sub, Up, Paeth, Adaptive };
inline constexpr PngFilter kDefaultFilter = PngFilter::Adaptive;

// PNG, 8-bit RGB, no alpha, of the capture's pixels. Decodes exactly to the
// capture's R, G, B values. Throws std::runtime_error for an empty capture.
std::string encode_png(const platform::Capture& src, PngFilter filter = kDefaultFilter);

// The PNG of rows [y0, y1) of the capture alone, as encode_png would make
// it of a capture of just those rows. Throws std::runtime_error for a range
// outside the capture or an empty one.
std::string encode_png_rows(const platform::Capture& src, int y0, int y1);

// encode_png(scale(src, w, h)) without handing the scaled pixels out, so
// they can stay in a buffer the calling thread reuses.
std::string encode_scaled_png(const platform::Capture& src, int w, int h);

// Baseline JPEG, 4:4:4 (no chroma subsampling, so coloured text keeps its
// edges), of the capture's pixels at quality 1..100, with a restart marker
// after every row of MCUs (8 pixel rows): the form in which encode_within
// keeps JPEGs, and what Incremental's JPEGs equal byte for byte.
std::string encode_jpeg(const platform::Capture& src, int quality);

using RowRange = mirevo::RowRange;

struct Encoded {
  std::string bytes;
  std::string mime_type;  // "image/png" or "image/jpeg"
  int quality = 0;        // JPEG quality; 0 for PNG
};

// The capture scaled to w x h (as it is when that is its size) in at most
// `max_bytes`: the PNG of encode_scaled_png when it fits, byte for byte;
// otherwise a JPEG of the same pixels, the same size, at the highest quality
// of a descending ladder (90, 80, ... 10) that fits. The image is never made
// smaller in pixels. Throws std::length_error when not even the lowest
// quality fits.
Encoded encode_within(const platform::Capture& src, int w, int h, std::size_t max_bytes);

// encode_within for a stream of captures of one screen, keeping its last
// result: the scaled pixels, and the PNG in row bands each compressed on its
// own. Given the rows of the capture that changed since the previous call, it
// scales and compresses only what they reach, and reuses the rest byte for
// byte. The pixels are exactly those of a fresh encode_within of the same
// capture. One object per stream; not for two threads at once.
class Incremental {
 public:
  Incremental();
  ~Incremental();
  Incremental(const Incremental&) = delete;
  Incremental& operator=(const Incremental&) = delete;

  // `changed`: rows of `src` that differ from the previous call's capture;
  // nullopt when that is not known (everything is redone).
  Encoded encode_within(const platform::Capture& src, int w, int h, const std::optional<std::vector<RowRange>>& changed,
                        std::size_t max_bytes);

  // Work ahead on a frame still being copied in, from the top down: the rows
  // `changed` of `src` are being replaced, and arrived(n) says that rows
  // [0, n) are final. Meanwhile the helper thread scales what has arrived,
  // and encode_within of that frame (the same capture, size and rows) takes
  // the work up where it is; any other call throws it away. abandon() stops
  // it and waits, for a frame whose pixels are going away. All on the thread
  // that calls encode_within.
  void starting(const platform::Capture& src, int w, int h, const std::vector<RowRange>& changed);
  void arrived(int rows);
  void abandon() noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace mirevo::image
