// A region of the last screenshot at the display's own resolution, for text
// too small to read in the screenshot. Coordinates stay screenshot pixels:
// the zoomed image says how its pixels map back, and nothing else changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "control/screenshot.h"
#include "platform/coords.h"

namespace mirevo::control {

// Where a zoomed image lies in the screenshot: its pixel (u, v) covers the
// screenshot's (origin_x + u * step_x, origin_y + v * step_y) onwards.
struct ZoomMapping {
  int phys_x = 0, phys_y = 0, phys_w = 0, phys_h = 0;  // the captured region, physical pixels
  int out_w = 0, out_h = 0;                            // the image sent
  double origin_x = 0, origin_y = 0;                   // screenshot pixels
  double step_x = 1, step_y = 1;                       // screenshot pixels per image pixel
};

// The region [x1, x2) x [y1, y2) of a screenshot `image_w` x `image_h`,
// taken at factor `f` from a `pw` x `ph` capture, scaled down to at most
// `target_w` pixels wide. Throws std::invalid_argument (Korean) for an
// empty, inverted or off-screen region.
ZoomMapping plan_zoom(ImagePoint from, ImagePoint to, int pw, int ph, double f, int target_w);

// The one line that tells the assistant how the image maps back.
std::string zoom_text(ImagePoint from, ImagePoint to, const ZoomMapping& m);

struct Zoomed {
  Picture picture;
  ZoomMapping mapping;
};

// Captures the screen now and returns the region, PNG (a JPEG of the same
// pixels when the PNG would exceed `max_bytes`); logs "zoom".
Zoomed zoom(ImagePoint from, ImagePoint to, std::size_t max_bytes = SIZE_MAX);

}  // namespace mirevo::control
