// Damage rectangles to rows, and a kept frame brought up to date over those
// rows: what a display's damage report may be trusted with and what not.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/damage_rows.h"

using namespace mirevo;
using platform::DamageRect;

namespace {

std::string text(const std::optional<std::vector<RowRange>>& rows) {
  if (!rows) return "unknown";
  std::string s;
  for (const RowRange& r : *rows) s += "[" + std::to_string(r.begin) + "," + std::to_string(r.end) + ")";
  return s;
}

platform::Capture frame(int w, int h, int pad, std::uint8_t fill) {
  platform::Capture c;
  c.width = w;
  c.height = h;
  c.stride = 4 * w + pad;
  c.pixels.assign(static_cast<std::size_t>(c.stride) * h, fill);
  return c;
}

void paint(platform::Capture& c, int x, int y, std::uint8_t v) {
  c.pixels[static_cast<std::size_t>(y) * c.stride + 4 * static_cast<std::size_t>(x) + 1] = v;
}

}  // namespace

TEST(DamageRows, RectanglesBecomeTheRowsTheyTouch) {
  constexpr std::int64_t huge = std::numeric_limits<std::uint32_t>::max();
  const struct {
    const char* what;
    std::vector<DamageRect> rects;
    const char* rows;
  } cases[] = {
      {"one rectangle", {{10, 20, 5, 3}}, "[20,23)"},
      {"the whole frame", {{0, 0, 100, 50}}, "[0,50)"},
      {"sorted and merged, touching ones joined", {{0, 30, 9, 5}, {50, 10, 1, 2}, {0, 12, 3, 3}, {7, 35, 1, 1}},
       "[10,15)[30,36)"},
      {"overlapping", {{0, 5, 1, 10}, {1, 8, 1, 2}}, "[5,15)"},
      {"reaching past the frame: clipped", {{-5, -5, 10, 10}, {90, 45, huge, huge}}, "[0,5)[45,50)"},
      {"the last row", {{99, 49, 1, 1}}, "[49,50)"},
      {"none: a frame came, so something changed", {}, "unknown"},
      {"no area", {{0, 0, 0, 5}}, "unknown"},
      {"no area among others", {{0, 0, 5, 5}, {3, 3, 5, 0}}, "unknown"},
      {"wholly below the frame", {{0, 50, 10, 10}}, "unknown"},
      {"wholly right of the frame", {{0, 0, 10, 10}, {100, 0, 10, 10}}, "unknown"},
      {"wholly above and left", {{-10, -10, 10, 10}}, "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(platform::damaged_rows(c.rects, 100, 50)), c.rows) << c.what;
  // A margin widens each rectangle, within the frame; it never makes one
  // outside the frame count.
  EXPECT_EQ(text(platform::damaged_rows({{0, 1, 5, 2}, {0, 20, 5, 1}, {0, 48, 5, 1}}, 100, 50, 2)),
            "[0,5)[18,23)[46,50)");
  EXPECT_EQ(text(platform::damaged_rows({{0, 50, 5, 1}}, 100, 50, 2)), "unknown");
}

TEST(DamageRows, AddingKeepsOneSortedList) {
  const struct {
    std::vector<RowRange> rows, more;
    const char* sum;
  } cases[] = {
      {{}, {{3, 4}}, "[3,4)"},
      {{{3, 4}}, {}, "[3,4)"},
      {{{0, 2}, {10, 12}}, {{5, 6}}, "[0,2)[5,6)[10,12)"},
      {{{0, 2}, {10, 12}}, {{2, 10}}, "[0,12)"},
      {{{0, 5}}, {{1, 2}, {4, 9}}, "[0,9)"},
      {{{4, 4}}, {{7, 7}}, ""},
  };
  for (const auto& c : cases) {
    std::vector<RowRange> rows = c.rows;
    platform::add_rows(rows, c.more);
    EXPECT_EQ(text(rows), c.sum);
  }
}

TEST(DamageRows, RefreshCopiesTheRowsThatDifferWithinTheDamage) {
  // Source rows are wider apart than the kept ones: strides are each their own.
  platform::Capture kept = frame(6, 8, 0, 0x11);
  platform::Capture now = frame(6, 8, 12, 0x11);
  paint(now, 0, 1, 0x22);
  paint(now, 5, 2, 0x22);
  paint(now, 3, 6, 0x33);
  // Padding beyond the pixels differs too, and must not count.
  now.pixels[static_cast<std::size_t>(4) * now.stride + 4 * 6] = 0x99;

  platform::Capture k = kept;
  EXPECT_EQ(text(platform::refresh_rows(k, now.data(), now.stride, std::vector<RowRange>{{0, 5}})), "[1,3)");
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 6; ++x) {
      const auto at = [&](const platform::Capture& c) { return c.pixels[y * c.stride + 4 * x + 1]; };
      // Row 6 lay outside the damage: it was taken as unchanged and kept.
      EXPECT_EQ(at(k), y == 6 ? 0x11 : at(now)) << x << "," << y;
    }

  platform::Capture all = kept;
  EXPECT_EQ(text(platform::refresh_rows(all, now.data(), now.stride, std::nullopt)), "[1,3)[6,7)");
  EXPECT_EQ(text(platform::refresh_rows(all, now.data(), now.stride, std::nullopt)), "") << "nothing left to copy";
}
