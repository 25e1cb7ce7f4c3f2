// Deterministic screen images shared by the X pattern tool, the unit tests
// and the benchmarks, so all three see the same pixels.
//
//  - blocks: large flat blocks whose colours follow a formula the end-to-end
//    test recomputes in JavaScript; a scaled screenshot can be compared with
//    it exactly away from the block edges.
//  - desktop: a realistic desktop for size and speed figures: wallpaper
//    gradient, a top bar, an editor full of anti-aliased glyph-like text, a
//    spreadsheet with grid lines, and a photo-like region. Neither flat nor
//    noise, which would flatter or ruin any compressor.
//
// Pixels are 0x00RRGGBB.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace mirevo_pattern {

inline constexpr int kBlock = 96;  // block side in physical pixels

// Colour of the block at column bx, row by. Neighbours always differ in
// every channel, and the layout is not symmetric, so a mirrored, transposed
// or shifted image cannot pass for the original.
inline std::uint32_t block_colour(int bx, int by) {
  const std::uint32_t r = static_cast<std::uint32_t>(bx * 67 + by * 29 + 40) & 0xff;
  const std::uint32_t g = static_cast<std::uint32_t>(bx * 23 + by * 71 + 90) & 0xff;
  const std::uint32_t b = static_cast<std::uint32_t>(bx * 41 + by * 13 + bx * by * 7 + 15) & 0xff;
  return (r << 16) | (g << 8) | b;
}

inline std::uint32_t blocks_pixel(int x, int y) { return block_colour(x / kBlock, y / kBlock); }

namespace detail {

inline std::uint32_t hash(std::uint32_t a) {
  a ^= a >> 16;
  a *= 0x7feb352dU;
  a ^= a >> 15;
  a *= 0x846ca68bU;
  a ^= a >> 16;
  return a;
}

inline std::uint32_t rgb(int r, int g, int b) {
  auto c = [](int v) { return static_cast<std::uint32_t>(std::clamp(v, 0, 255)); };
  return (c(r) << 16) | (c(g) << 8) | c(b);
}

inline std::uint32_t mix(std::uint32_t a, std::uint32_t b, int t /* 0..255, weight of b */) {
  auto ch = [&](int s) {
    const int x = static_cast<int>((a >> s) & 0xff), y = static_cast<int>((b >> s) & 0xff);
    return (x * (255 - t) + y * t + 127) / 255;
  };
  return rgb(ch(16), ch(8), ch(0));
}

// Smooth value noise in [0, 1): bilinear between hashed lattice points.
inline double value_noise(double x, double y, std::uint32_t seed) {
  const int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y));
  const double fx = x - xi, fy = y - yi;
  auto at = [&](int i, int j) {
    return (hash(static_cast<std::uint32_t>(i) * 73856093U ^ static_cast<std::uint32_t>(j) * 19349663U ^ seed) &
            0xffff) / 65536.0;
  };
  const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const double top = at(xi, yi) + (at(xi + 1, yi) - at(xi, yi)) * sx;
  const double bot = at(xi, yi + 1) + (at(xi + 1, yi + 1) - at(xi, yi + 1)) * sx;
  return top + (bot - top) * sy;
}

// Coverage 0..255 of a glyph-like shape: each glyph id picks a few strokes
// (verticals, horizontals, a bowl) inside a cell of cw x ch pixels, with a
// soft edge so the text is anti-aliased like real font rendering.
inline int glyph_coverage(std::uint32_t id, int gx, int gy, int cw, int ch) {
  const std::uint32_t h = hash(id * 2654435761U + 12345U);
  const double x = (gx + 0.5) / cw, y = (gy + 0.5) / ch;
  double d = 1e9;
  const double stroke = 0.09;
  if (h & 1) d = std::min(d, std::abs(x - 0.25));                                   // left stem
  if (h & 2) d = std::min(d, std::abs(x - 0.72));                                   // right stem
  if (h & 4) d = std::min(d, std::abs(y - 0.30) + (x < 0.2 || x > 0.8 ? 1 : 0));    // top bar
  if (h & 8) d = std::min(d, std::abs(y - 0.58) + (x < 0.2 || x > 0.8 ? 1 : 0));    // middle bar
  if (h & 16) d = std::min(d, std::abs(y - 0.86) + (x < 0.2 || x > 0.8 ? 1 : 0));   // base
  if (h & 32) d = std::min(d, std::abs(std::hypot((x - 0.5) / 0.9, (y - 0.62) / 0.7) - 0.3));  // bowl
  if ((h & 63) == 0) d = std::min(d, std::abs(x - 0.5));
  if (y < 0.12 || y > 0.94) d += 1;  // line spacing
  const double cov = std::clamp((stroke - d) / 0.06 + 0.5, 0.0, 1.0);
  return static_cast<int>(cov * 255 + 0.5);
}

}  // namespace detail

// One pixel of the realistic desktop of size w x h.
inline std::uint32_t desktop_pixel(int x, int y, int w, int h) {
  using namespace detail;
  // Wallpaper: a diagonal gradient with soft clouds.
  const double n = value_noise(x / 180.0, y / 180.0, 7) * 0.6 + value_noise(x / 45.0, y / 45.0, 8) * 0.4;
  std::uint32_t wall = rgb(30 + x * 60 / std::max(1, w) + static_cast<int>(n * 40), 60 + static_cast<int>(n * 50),
                           110 + y * 80 / std::max(1, h) + static_cast<int>(n * 30));

  // Top bar with a few words and a clock.
  const int bar = std::max(1, h / 45);
  if (y < bar) {
    std::uint32_t c = rgb(36, 36, 40);
    const int cw = std::max(4, bar * 5 / 8), row = y;
    if ((x < w / 3 || x > w - 12 * cw) && row > 1) {
      const std::uint32_t id = static_cast<std::uint32_t>(x / cw) * 31U + 5U;
      if (hash(id) % 7 != 0) c = mix(c, rgb(230, 230, 230), glyph_coverage(id, x % cw, row, cw, bar));
    }
    return c;
  }

  // Editor: left half, white page of syntax-coloured text.
  const int ex0 = w / 40, ey0 = bar + h / 30, ex1 = w / 2 + w / 20, ey1 = h - h / 12;
  // Spreadsheet: right, upper.
  const int sx0 = w / 2 + w / 12, sy0 = bar + h / 18, sx1 = w - w / 30, sy1 = h / 2 + h / 10;
  // Photo viewer: right, lower.
  const int px0 = w / 2 + w / 8, py0 = h / 2 + h / 7, px1 = w - w / 20, py1 = h - h / 16;

  auto in = [&](int x0, int y0, int x1, int y1) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
  auto title_bar = [&](int x0, int y0, int x1) -> std::uint32_t {
    const int tb = std::max(6, h / 40);
    (void)x1;
    if (y - y0 < tb) {
      std::uint32_t c = rgb(222, 222, 226);
      const int cw = std::max(4, tb / 2);
      const int gx = x - x0 - tb * 3;
      if (gx >= 0 && gx < 24 * cw)
        c = mix(c, rgb(40, 40, 40), glyph_coverage(static_cast<std::uint32_t>(gx / cw + y0), gx % cw,
                                                    y - y0 - tb / 5, cw, tb * 3 / 4));
      const int bx = x - x0 - tb / 2;
      if (bx >= 0 && bx < tb * 2 && (bx % (tb * 2 / 3)) < tb / 2 && y - y0 > tb / 4 && y - y0 < tb * 3 / 4)
        c = (bx / (tb * 2 / 3)) == 0 ? rgb(236, 95, 86) : (bx / (tb * 2 / 3)) == 1 ? rgb(245, 190, 80)
                                                                                   : rgb(98, 197, 84);
      return c;
    }
    return 0xffffffffU;  // not in the title bar
  };

  // Shadow around windows.
  auto shadowed = [&](int x0, int y0, int x1, int y1) {
    const int s = std::max(2, w / 300);
    return x >= x0 - s && x < x1 + s && y >= y0 - s / 2 && y < y1 + s * 2;
  };

  if (in(px0, py0, px1, py1)) {
    const std::uint32_t t = title_bar(px0, py0, px1);
    if (t != 0xffffffffU) return t;
    // Photo-like: sky gradient, hills from noise, fine grain.
    const double fx = static_cast<double>(x - px0) / (px1 - px0), fy = static_cast<double>(y - py0) / (py1 - py0);
    const double hill = 0.55 + 0.18 * value_noise(fx * 6, 0.5, 3) + 0.08 * value_noise(fx * 20, 1.5, 4);
    const int grain = static_cast<int>(hash(static_cast<std::uint32_t>(x) * 7919U + static_cast<std::uint32_t>(y) * 104729U) % 9) - 4;
    if (fy < hill) {
      const double cl = value_noise(fx * 8, fy * 5, 5);
      return rgb(90 + static_cast<int>(fy * 90 + cl * 60) + grain, 140 + static_cast<int>(fy * 60 + cl * 50) + grain,
                 210 + static_cast<int>(cl * 40) + grain);
    }
    const double tex = value_noise(fx * 40, fy * 40, 6) * 0.5 + value_noise(fx * 120, fy * 120, 9) * 0.5;
    return rgb(50 + static_cast<int>(tex * 70) + grain, 90 + static_cast<int>(tex * 80 + (1 - fy) * 30) + grain,
               40 + static_cast<int>(tex * 40) + grain);
  }

  if (in(sx0, sy0, sx1, sy1)) {
    const std::uint32_t t = title_bar(sx0, sy0, sx1);
    if (t != 0xffffffffU) return t;
    const int tb = std::max(6, h / 40);
    const int cell_h = std::max(8, h / 48), cell_w = std::max(24, w / 22);
    const int lx = x - sx0, ly = y - sy0 - tb;
    const int col = lx / cell_w, row = ly / cell_h;
    if (lx % cell_w == 0 || ly % cell_h == 0) return rgb(208, 212, 218);  // grid
    std::uint32_t c = row == 0 || col == 0 ? rgb(240, 242, 245) : ((row & 1) ? rgb(255, 255, 255) : rgb(248, 250, 252));
    if (row == 3 && col == 2) c = rgb(200, 225, 255);  // selected cell
    const int cw = std::max(4, cell_h * 9 / 16);
    const int gx = lx % cell_w - 3, gy = ly % cell_h - 1;
    const int len = 2 + static_cast<int>(hash(static_cast<std::uint32_t>(row * 131 + col)) % 6);
    if (gx >= 0 && gx < len * cw && gy >= 0) {
      const std::uint32_t id = hash(static_cast<std::uint32_t>(row * 977 + col * 31 + gx / cw)) % 24;  // digits-ish
      c = mix(c, row == 0 ? rgb(60, 60, 70) : rgb(20, 20, 20), glyph_coverage(id, gx % cw, gy, cw, cell_h - 2));
    }
    return c;
  }

  if (in(ex0, ey0, ex1, ey1)) {
    const std::uint32_t t = title_bar(ex0, ey0, ex1);
    if (t != 0xffffffffU) return t;
    const int tb = std::max(6, h / 40);
    const int line_h = std::max(8, h / 56), cw = std::max(4, line_h * 9 / 16);
    const int gutter = cw * 5;
    const int lx = x - ex0, ly = y - ey0 - tb;
    const int line = ly / line_h;
    std::uint32_t c = lx < gutter ? rgb(245, 245, 245) : rgb(255, 255, 255);
    if (line == 14) c = rgb(255, 250, 220);  // current line
    const std::uint32_t lh = hash(static_cast<std::uint32_t>(line) * 40503U + 11U);
    const int indent = static_cast<int>(lh % 4) * 2;
    const int length = static_cast<int>((lh >> 8) % 70) + (lh % 9 == 0 ? -1000 : 0);  // some blank lines
    const int col = (lx - gutter) / cw - indent;
    const int gy = ly % line_h;
    if (lx < gutter && lx >= cw && lx < cw * 4) {
      const std::uint32_t id = static_cast<std::uint32_t>(line % 10);  // line numbers
      return mix(c, rgb(150, 150, 150), glyph_coverage(id, lx % cw, gy, cw, line_h));
    }
    if (lx >= gutter && col >= 0 && col < length) {
      const std::uint32_t wh = hash(static_cast<std::uint32_t>(line) * 7U + static_cast<std::uint32_t>(col / 6) * 13U);
      if (col % 6 == 5 && (wh & 1)) return c;  // spaces between words
      static const std::uint32_t kInk[] = {0x202020, 0x202020, 0x202020, 0x0033b3, 0x067d17, 0x871094, 0x8c6c3e};
      const std::uint32_t ink = kInk[wh % 7];
      const std::uint32_t id = hash(static_cast<std::uint32_t>(line) * 1009U + static_cast<std::uint32_t>(col)) % 60;
      return mix(c, ink, glyph_coverage(id, (lx - gutter) % cw, gy, cw, line_h));
    }
    return c;
  }

  if (shadowed(ex0, ey0, ex1, ey1) || shadowed(sx0, sy0, sx1, sy1) || shadowed(px0, py0, px1, py1))
    wall = mix(wall, 0, 70);

  // Dock of icons along the bottom.
  const int icon = std::max(8, h / 22), dock_y = h - icon - h / 100;
  if (y >= dock_y && y < dock_y + icon) {
    const int slot = (x - w / 3) / (icon + icon / 4);
    const int ix = (x - w / 3) % (icon + icon / 4);
    if (x >= w / 3 && slot < 12 && ix < icon) {
      const std::uint32_t hh = hash(static_cast<std::uint32_t>(slot) + 99U);
      const int r = icon / 5, cx = std::min(ix, icon - 1 - ix), cy = std::min(y - dock_y, dock_y + icon - 1 - y);
      if (!(cx < r && cy < r && (r - cx) * (r - cx) + (r - cy) * (r - cy) > r * r)) {
        const int shade = (y - dock_y) * 60 / icon;
        return rgb(static_cast<int>(hh & 0xff) - shade, static_cast<int>((hh >> 8) & 0xff) - shade,
                   static_cast<int>((hh >> 16) & 0xff) - shade);
      }
    }
  }
  return wall;
}

// One pixel of a photograph filling a w x h screen (a wallpaper, an image
// viewer, a video frame): sky, hills and foliage with the fine grain of a
// camera sensor, which no lossless coder can squeeze much.
inline std::uint32_t photo_pixel(int x, int y, int w, int h) {
  using namespace detail;
  const double fx = static_cast<double>(x) / std::max(1, w), fy = static_cast<double>(y) / std::max(1, h);
  const int grain = static_cast<int>(hash(static_cast<std::uint32_t>(x) * 7919U + static_cast<std::uint32_t>(y) * 104729U) % 25) - 12;
  const double hill = 0.45 + 0.2 * value_noise(fx * 5, 0.5, 3) + 0.06 * value_noise(fx * 30, 1.5, 4);
  if (fy < hill) {
    const double cloud = value_noise(fx * 9, fy * 7, 5) * 0.7 + value_noise(fx * 40, fy * 30, 6) * 0.3;
    return rgb(80 + static_cast<int>(fy * 100 + cloud * 90) + grain, 130 + static_cast<int>(fy * 70 + cloud * 70) + grain,
               200 + static_cast<int>(cloud * 50) + grain);
  }
  const double leaf = value_noise(fx * 60, fy * 60, 7) * 0.4 + value_noise(fx * 200, fy * 200, 9) * 0.4 +
                      value_noise(fx * 700, fy * 700, 10) * 0.2;
  return rgb(40 + static_cast<int>(leaf * 110) + grain, 70 + static_cast<int>(leaf * 120 + (1 - fy) * 40) + grain,
             30 + static_cast<int>(leaf * 60) + grain);
}

}  // namespace mirevo_pattern
