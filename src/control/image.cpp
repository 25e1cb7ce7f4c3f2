#include "control/image.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mirevo::control::image {
namespace {

// libyuv's ARGB scaler refuses wider or taller sources than this.
constexpr int kMaxScaleSide = 32768;

platform::Capture scale_once(const platform::Capture& src, int w, int h) {
  platform::Capture dst;
  dst.width = w;
  dst.height = h;
  dst.stride = 4 * w;
  dst.pixels.resize(static_cast<std::size_t>(dst.stride) * static_cast<std::size_t>(h));
  if (libyuv::ARGBScale(src.pixels.data(), src.stride, src.width, src.height, dst.pixels.data(), dst.stride, w,
                        h, libyuv::kFilterBox) != 0)
    throw std::runtime_error("cannot scale a " + std::to_string(src.width) + "x" + std::to_string(src.height) +
                             " capture to " + std::to_string(w) + "x" + std::to_string(h));
  return dst;
}

// ---- PNG container.

void put_be32(std::string& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out.append(b, 4);
}

std::uint32_t crc(std::uint32_t running, const void* data, std::size_t n) {
  return crc32_gzip_refl(running, static_cast<const unsigned char*>(data), n);
}

void put_chunk(std::string& out, const char type[4], const std::uint8_t* data, std::size_t n) {
  put_be32(out, static_cast<std::uint32_t>(n));
  out.append(type, 4);
  out.append(reinterpret_cast<const char*>(data), n);
  put_be32(out, crc(crc(0, type, 4), data, n));
}

// ---- Row filters, bytes per pixel 3. `prev` is the unfiltered row above
// (all zero for the first row, as the format defines it).

void filter_none(const std::uint8_t* cur, const std::uint8_t*, std::uint8_t* out, std::size_t n) {
  std::memcpy(out, cur, n);
}

void filter_sub(const std::uint8_t* __restrict cur, const std::uint8_t*, std::uint8_t* __restrict out,
                std::size_t n) {
  const std::size_t head = std::min<std::size_t>(3, n);
  std::memcpy(out, cur, head);
  std::size_t i = head;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i - 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(a, b));
  }
#endif
  for (; i < n; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - cur[i - 3]);
}

void filter_up(const std::uint8_t* __restrict cur, const std::uint8_t* __restrict prev,
               std::uint8_t* __restrict out, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(a, b));
  }
#endif
  for (; i < n; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
}

void filter_paeth(const std::uint8_t* __restrict cur, const std::uint8_t* __restrict prev,
                  std::uint8_t* __restrict out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const int a = i >= 3 ? cur[i - 3] : 0;
    const int b = prev[i];
    const int c = i >= 3 ? prev[i - 3] : 0;
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    out[i] = static_cast<std::uint8_t>(cur[i] - pred);
  }
}

using FilterFn = void (*)(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t);

std::uint8_t filter_type(PngFilter f) {
  switch (f) {
    case PngFilter::None: return 0;
    case PngFilter::Sub: return 1;
    case PngFilter::Up: return 2;
    case PngFilter::Paeth: return 4;
  }
  return 0;
}

FilterFn filter_fn(PngFilter f) {
  switch (f) {
    case PngFilter::None: return filter_none;
    case PngFilter::Sub: return filter_sub;
    case PngFilter::Up: return filter_up;
    case PngFilter::Paeth: return filter_paeth;
  }
  return filter_none;
}

// Compressed image data goes out in IDAT chunks of this size, each written
// as soon as it is full, so the output is never copied or resized whole.
constexpr std::size_t kIdatSize = 256 * 1024;
// Rows are converted, filtered and compressed a band at a time, small enough
// that the band stays in cache between the three passes.
constexpr std::size_t kBandBytes = 64 * 1024;

class Deflater {
 public:
  explicit Deflater(std::string& out)
      : out_(out), level_buf_(new std::uint8_t[ISAL_DEF_LVL1_DEFAULT]), idat_(new std::uint8_t[kIdatSize]) {
    isal_deflate_init(&z_);
    z_.level = 1;
    z_.level_buf = level_buf_.get();
    z_.level_buf_size = ISAL_DEF_LVL1_DEFAULT;
    z_.gzip_flag = IGZIP_ZLIB;
    z_.next_out = idat_.get();
    z_.avail_out = kIdatSize;
  }

  void feed(const std::uint8_t* data, std::size_t n, bool last) {
    z_.end_of_stream = last ? 1 : 0;
    z_.flush = NO_FLUSH;
    while (n > 0 || last) {
      const std::uint32_t take = static_cast<std::uint32_t>(std::min<std::size_t>(n, UINT32_MAX));
      z_.next_in = const_cast<std::uint8_t*>(data);
      z_.avail_in = take;
      if (isal_deflate(&z_) != COMP_OK) throw std::runtime_error("PNG compression failed");
      const std::size_t used = take - z_.avail_in;
      data += used;
      n -= used;
      if (z_.avail_out == 0) flush_idat();
      if (last && n == 0 && z_.internal_state.state == ZSTATE_END) {
        flush_idat();
        break;
      }
    }
  }

 private:
  void flush_idat() {
    const std::size_t len = kIdatSize - z_.avail_out;
    if (len > 0) put_chunk(out_, "IDAT", idat_.get(), len);
    z_.next_out = idat_.get();
    z_.avail_out = kIdatSize;
  }

  std::string& out_;
  isal_zstream z_{};
  std::unique_ptr<std::uint8_t[]> level_buf_;
  std::unique_ptr<std::uint8_t[]> idat_;
};

}  // namespace

platform::Capture scale(const platform::Capture& src, int w, int h) {
  if (w < 1 || h < 1 || w > src.width || h > src.height || src.width > kMaxScaleSide ||
      src.height > kMaxScaleSide || src.stride < 4 * src.width ||
      src.pixels.size() < static_cast<std::size_t>(src.stride) * static_cast<std::size_t>(src.height))
    throw std::runtime_error("cannot scale a " + std::to_string(src.width) + "x" + std::to_string(src.height) +
                             " capture to " + std::to_string(w) + "x" + std::to_string(h));
  // libyuv has a true box filter for ARGB only at exact halves; between
  // those it interpolates from the nearest 2x2 pixels, which drops detail
  // once the step exceeds two pixels. Halving first while the target is at
  // most half keeps every source pixel in the average.
  if (2 * w <= src.width && 2 * h <= src.height) {
    const platform::Capture half = scale_once(src, src.width / 2, src.height / 2);
    return scale(half, w, h);
  }
  return scale_once(src, w, h);
}

std::string encode_png(const platform::Capture& src, PngFilter filter) {
  if (src.width < 1 || src.height < 1) throw std::runtime_error("cannot encode an empty capture as PNG");
  if (src.stride < 4 * static_cast<long long>(src.width) ||
      src.pixels.size() < static_cast<std::size_t>(src.stride) * static_cast<std::size_t>(src.height))
    throw std::runtime_error("capture pixel data is shorter than its size says");

  const std::size_t w = static_cast<std::size_t>(src.width);
  const std::size_t rgb_row = 3 * w;
  const std::size_t png_row = 1 + rgb_row;
  const std::size_t band_rows =
      std::clamp<std::size_t>(kBandBytes / rgb_row, 1, static_cast<std::size_t>(src.height));

  std::string out;
  out.reserve(std::min<std::size_t>(rgb_row * src.height / 3 + 1024, std::size_t{64} << 20));
  out.append("\x89PNG\r\n\x1a\n", 8);
  std::uint8_t ihdr[13];
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(src.width) >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(src.height) >> (24 - 8 * i));
  }
  ihdr[8] = 8;   // bits per sample
  ihdr[9] = 2;   // truecolour, no alpha
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering (one filter byte per row)
  ihdr[12] = 0;  // not interlaced
  put_chunk(out, "IHDR", ihdr, sizeof ihdr);

  // rgb holds the band's rows unfiltered, with one extra row in front that
  // carries the previous band's last row (zeros before the first band).
  std::vector<std::uint8_t> rgb((band_rows + 1) * rgb_row, 0);
  std::vector<std::uint8_t> filtered(band_rows * png_row);
  const FilterFn fn = filter_fn(filter);
  const std::uint8_t type = filter_type(filter);
  Deflater deflater(out);

  for (std::size_t y0 = 0; y0 < static_cast<std::size_t>(src.height); y0 += band_rows) {
    const std::size_t rows = std::min(band_rows, static_cast<std::size_t>(src.height) - y0);
    if (y0 > 0) std::memcpy(rgb.data(), rgb.data() + band_rows * rgb_row, rgb_row);
    std::uint8_t* band = rgb.data() + rgb_row;
    if (libyuv::ARGBToRAW(src.pixels.data() + y0 * static_cast<std::size_t>(src.stride), src.stride, band,
                          static_cast<int>(rgb_row), src.width, static_cast<int>(rows)) != 0)
      throw std::runtime_error("cannot convert capture pixels to RGB");
    for (std::size_t r = 0; r < rows; ++r) {
      std::uint8_t* dst = filtered.data() + r * png_row;
      dst[0] = type;
      fn(band + r * rgb_row, band + r * rgb_row - rgb_row, dst + 1, rgb_row);
    }
    const bool last = y0 + rows == static_cast<std::size_t>(src.height);
    deflater.feed(filtered.data(), rows * png_row, last);
  }
  static const std::uint8_t kNothing[1] = {0};
  put_chunk(out, "IEND", kNothing, 0);
  return out;
}

}  // namespace mirevo::control::image
