#include "image/pixel_scale.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace mirevo::image {
namespace {

enum class Filter { Point, Linear, Bilinear, Box };

// Positions and steps in 16.16 fixed point.
std::int64_t step(int from, int to) { return (static_cast<std::int64_t>(from) << 16) / to; }

Filter reduce(int sw, int sh, int dw, int dh) {
  Filter f = Filter::Box;
  if (2 * dw >= sw && 2 * dh >= sh) f = Filter::Bilinear;
  if (f == Filter::Bilinear && (sh == 1 || dh == sh || 3 * dh == sh)) f = Filter::Linear;
  if (f == Filter::Bilinear && sw == 1) f = Filter::Point;
  if (f == Filter::Linear && (sw == 1 || dw == sw || 3 * dw == sw)) f = Filter::Point;
  return f;
}

// The rounded-up average of two bytes. An exact half averages each column
// pair of rows, then the two columns, each time rounding up, as the
// library's x86 rows do four pixels at a time (its ARM rows, and its plain
// C for the rest of a row, round the sum of four once).
std::uint8_t average(int a, int b) { return static_cast<std::uint8_t>((a + b + 1) >> 1); }

// Two rows blended with weight f/256 on the second (8-bit weights; half
// and half is a rounded average, none a copy).
void blend_rows(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::size_t n, int f) {
  if (f == 0) {
    std::memcpy(out, a, n);
  } else if (f == 128) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((a[i] + b[i] + 1) >> 1);
  } else {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((a[i] * (256 - f) + b[i] * f + 128) >> 8);
  }
}

// Columns of one row sampled at x, x + dx, ... blending neighbours with
// 7-bit weights.
void blend_columns(const std::uint8_t* row, std::uint8_t* out, int dw, std::int64_t x, std::int64_t dx) {
  for (int j = 0; j < dw; ++j, x += dx) {
    const std::int64_t xi = x >> 16;
    const int f = static_cast<int>((x >> 9) & 0x7F);
    const std::uint8_t* a = row + 4 * xi;
    const std::uint8_t* b = a + 4;
    for (int c = 0; c < 4; ++c)
      out[4 * j + c] = static_cast<std::uint8_t>((a[c] * (0x7F ^ f) + b[c] * f) >> 7);
  }
}

}  // namespace

bool scale_bgrx_rows(const std::uint8_t* src, std::size_t src_stride, int sw, int sh, std::uint8_t* dst,
                     std::size_t dst_stride, int dw, int dh, int y0, int y1) {
  if (sw < 1 || sh < 1 || dw < 1 || dh < 1 || dw > sw || dh > sh || y0 < 0 || y1 > dh || y0 > y1) return false;
  const Filter f = reduce(sw, sh, dw, dh);
  const std::int64_t dx = step(sw, dw), dy = step(sh, dh);
  std::int64_t x = 0, y = 0;
  switch (f) {
    case Filter::Box: break;  // from the corner
    case Filter::Bilinear: x = (dx >> 1) - 32768, y = (dy >> 1) - 32768; break;
    case Filter::Linear: x = (dx >> 1) - 32768, y = dy >> 1; break;
    case Filter::Point: x = dx >> 1, y = dy >> 1; break;
  }

  // Exact halves: each 2x2 block averaged.
  if (f != Filter::Point && dx == 0x20000 && dy == 0x20000) {
    const std::int64_t x0 = x >> 16;
    for (int j = y0; j < y1; ++j) {
      const std::uint8_t* a = src + static_cast<std::size_t>((y >> 16) + 2 * static_cast<std::int64_t>(j)) * src_stride + 4 * x0;
      const std::uint8_t* b = a + src_stride;
      std::uint8_t* out = dst + static_cast<std::size_t>(j) * dst_stride;
      // Four pixels at a time round twice; the last few, done one by one,
      // round the sum of four once.
      const int grouped = dw & ~3;
      for (int i = 0; i < dw; ++i)
        for (int c = 0; c < 4; ++c) {
          const int p = a[8 * i + c], q = a[8 * i + 4 + c], r = b[8 * i + c], t = b[8 * i + 4 + c];
          out[4 * i + c] = i < grouped ? average(average(p, r), average(q, t))
                                       : static_cast<std::uint8_t>((p + q + r + t + 2) >> 2);
        }
    }
    return true;
  }

  const std::size_t row_bytes = 4 * static_cast<std::size_t>(sw);
  // The width kept: rows blended only, clamped one short of the last row.
  if (dx == 0x10000 && (x & 0xFFFF) == 0 && f != Filter::Point) {
    const std::int64_t max_y = sh > 1 ? (static_cast<std::int64_t>(sh - 1) << 16) - 1 : 0;
    for (int j = y0; j < y1; ++j) {
      const std::int64_t yj = std::min(y + j * dy, max_y);
      const std::uint8_t* a = src + static_cast<std::size_t>(yj >> 16) * src_stride + 4 * (x >> 16);
      const int yf = f == Filter::Linear ? 0 : static_cast<int>((yj >> 8) & 255);
      blend_rows(a, a + src_stride, dst + static_cast<std::size_t>(j) * dst_stride, 4 * static_cast<std::size_t>(dw),
                 yf);
    }
    return true;
  }

  if (f == Filter::Point) {
    for (int j = y0; j < y1; ++j) {
      const std::uint8_t* row = src + static_cast<std::size_t>((y + j * dy) >> 16) * src_stride;
      std::uint8_t* out = dst + static_cast<std::size_t>(j) * dst_stride;
      std::int64_t xj = x;
      for (int i = 0; i < dw; ++i, xj += dx) std::memcpy(out + 4 * i, row + 4 * (xj >> 16), 4);
    }
    return true;
  }

  // Bilinear (or box between exact halves): a blended row, then columns.
  thread_local std::vector<std::uint8_t> blended;
  blended.resize(row_bytes + 4);
  const std::int64_t max_y = static_cast<std::int64_t>(sh - 1) << 16;
  for (int j = y0; j < y1; ++j) {
    const std::int64_t yj = std::min(y + j * dy, max_y);
    const std::uint8_t* a = src + static_cast<std::size_t>(yj >> 16) * src_stride;
    const int yf = f == Filter::Linear ? 0 : static_cast<int>((yj >> 8) & 255);
    blend_rows(a, yf ? a + src_stride : a, blended.data(), row_bytes, yf);
    std::memcpy(blended.data() + row_bytes, blended.data() + row_bytes - 4, 4);  // the last pixel once more
    blend_columns(blended.data(), dst + static_cast<std::size_t>(j) * dst_stride, dw, x, dx);
  }
  return true;
}

}  // namespace mirevo::image
