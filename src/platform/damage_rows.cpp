#include "platform/damage_rows.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace mirevo::platform {

std::optional<std::vector<RowRange>> damaged_rows(const std::vector<DamageRect>& rects, int width, int height,
                                                  int margin) {
  if (rects.empty()) return std::nullopt;
  std::vector<RowRange> rows;
  for (const DamageRect& r : rects) {
    if (r.w <= 0 || r.h <= 0) return std::nullopt;
    if (r.x >= width || r.x + r.w <= 0 || r.y >= height || r.y + r.h <= 0) return std::nullopt;
    rows.push_back({static_cast<int>(std::max<std::int64_t>(0, r.y - margin)),
                    static_cast<int>(std::min<std::int64_t>(height, r.y + r.h + margin))});
  }
  std::sort(rows.begin(), rows.end(), [](RowRange a, RowRange b) { return a.begin < b.begin; });
  std::vector<RowRange> merged;
  add_rows(merged, rows);
  return merged;
}

void add_rows(std::vector<RowRange>& rows, const std::vector<RowRange>& more) {
  std::vector<RowRange> all;
  all.reserve(rows.size() + more.size());
  std::merge(rows.begin(), rows.end(), more.begin(), more.end(), std::back_inserter(all),
             [](RowRange a, RowRange b) { return a.begin < b.begin; });
  rows.clear();
  for (const RowRange& r : all) {
    if (r.begin >= r.end) continue;
    if (!rows.empty() && r.begin <= rows.back().end) {
      rows.back().end = std::max(rows.back().end, r.end);
    } else {
      rows.push_back(r);
    }
  }
}

std::vector<RowRange> refresh_rows(Capture& kept, const std::uint8_t* src, int src_stride,
                                   const std::optional<std::vector<RowRange>>& rows) {
  const std::size_t row_bytes = 4 * static_cast<std::size_t>(kept.width);
  std::vector<RowRange> changed;
  const auto refresh = [&](int begin, int end) {
    for (int y = std::max(0, begin); y < std::min(kept.height, end); ++y) {
      std::uint8_t* to = kept.pixels.data() + static_cast<std::size_t>(y) * kept.stride;
      const std::uint8_t* from = src + static_cast<std::size_t>(y) * src_stride;
      if (std::memcmp(to, from, row_bytes) == 0) continue;
      std::memcpy(to, from, row_bytes);
      if (!changed.empty() && changed.back().end == y) {
        changed.back().end = y + 1;
      } else {
        changed.push_back({y, y + 1});
      }
    }
  };
  if (rows) {
    for (const RowRange& r : *rows) refresh(r.begin, r.end);
  } else {
    refresh(0, kept.height);
  }
  return changed;
}

}  // namespace mirevo::platform
