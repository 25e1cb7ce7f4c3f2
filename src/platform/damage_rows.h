// Damage as a display reports it, in rectangles of frame pixels, turned into
// the rows of a frame it touches; and a kept copy of earlier frames brought
// up to a new one over given rows only. Plain C++ for any backend whose
// frames come with damage (GNOME's PipeWire stream).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/platform.h"

namespace mirevo::platform {

// One damaged rectangle in frame pixels, as reported: wide enough types that
// no reported value overflows.
struct DamageRect {
  std::int64_t x = 0, y = 0, w = 0, h = 0;
};

// The rows of a `width` x `height` frame that the rectangles touch, each
// widened by `margin` rows above and below, sorted, merged, clipped to the
// frame. nullopt when the report cannot be trusted to hold every change, so
// that the caller compares every row instead: no rectangle at all (a frame
// came, so something was drawn), a rectangle without area, or one that lies
// wholly outside the frame.
std::optional<std::vector<RowRange>> damaged_rows(const std::vector<DamageRect>& rects, int width, int height,
                                                  int margin = 0);

// `more` added to `rows`: both sorted lists of disjoint ranges, and so is the
// result (touching ranges joined).
void add_rows(std::vector<RowRange>& rows, const std::vector<RowRange>& more);

// Brings `kept`, a copy of an earlier frame of the same size, up to the
// frame at `src` (rows `src_stride` bytes apart, B, G, R, X) over `rows`
// (sorted and disjoint, as the two above give them; nullopt: every row): a
// row there that differs is copied into `kept`.
// Returns those rows, sorted and merged. Rows outside `rows` are neither
// read nor touched: the caller vouches that they did not change.
std::vector<RowRange> refresh_rows(Capture& kept, const std::uint8_t* src, int src_stride,
                                   const std::optional<std::vector<RowRange>>& rows);

}  // namespace mirevo::platform
