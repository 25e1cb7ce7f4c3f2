// A scaler of B, G, R, X pixels in plain C++ that gives, byte for byte, what
// the Linux build's pixel library (libyuv's ARGB scaler asked for its box
// filter) gives: so a Mac without that library sends the same screenshots,
// and the image tests mean the same on both. The rules, as that library
// applies them:
//   - a step of at most two source pixels (both ways) is bilinear, sampled
//     at pixel centres; a larger one keeps the box request, which for steps
//     that are not exact halves samples bilinearly from the top-left corner;
//   - exact halves (step 2 both ways, from the corner) average each 2x2
//     block, rounded;
//   - a side kept at its size, or shrunk to a third, is not filtered along
//     the other; a width kept the same filters rows only;
//   - rows blend with 8-bit weights, columns with 7-bit ones.
// Output rows depend only on their own index: any band of rows comes out as
// a whole pass would give it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mirevo::image {

// Rows [y0, y1) of the src_w x src_h image scaled to dst_w x dst_h (no
// larger than the source either way, at least 1); dst points at the whole
// output image. False for sizes it does not take.
bool scale_bgrx_rows(const std::uint8_t* src, std::size_t src_stride, int src_w, int src_h, std::uint8_t* dst,
                     std::size_t dst_stride, int dst_w, int dst_h, int y0, int y1);

}  // namespace mirevo::image
