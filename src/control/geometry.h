// Screen geometry and the mapping from image pixels to logical points. All
// arithmetic is double, in the order written in geometry.cpp: results must
// match to the last digit. Safe from any thread (the cache has a lock).
#pragma once

#include "platform/coords.h"

namespace mirevo::control {

struct Geometry {
  PhysicalSize physical;  // primary monitor, as captured
  LogicalSize logical;    // primary monitor, as the input facility reports it
};

// The image factor: min(1, target width / physical width), 1 when the
// physical width is 0. Never above 1: narrow screens are not enlarged.
double image_factor(const Geometry& g, int target_width);

// The size of the assistant's image of a capture of `physical` pixels at the
// image factor f: the capture's own size at 1, else each side truncated and
// at least 1 pixel, so a sliver of a screen still gives an image. The size
// report and the screenshot share it.
PhysicalSize image_size(PhysicalSize physical, double f);

// An image point in logical points: physical = image / f, then each axis by
// its own logical/physical ratio (unchanged when the physical side is 0). No
// rounding, no clamping.
LogicalPos map_to_logical(ImagePoint p, const Geometry& g, double f);

// Measured with a capture plus the backend's logical size on first use and
// cached; measured again when the backend has reconnected to the display
// since. A failure caches nothing; the next call measures again.
Geometry _geometry();
void _forget_geometry();
// The size of a capture just made: with nothing cached, with a cache from
// before a reconnection, or with another size (the display changed), the
// cache takes that size and the logical size anew at once, without a
// capture of its own.
void _notice_capture_size(PhysicalSize captured);
double _img_factor();
LogicalPos _to_logical(ImagePoint p);

struct SizeReport {
  struct {
    long long w, h;
  } image;
  PhysicalSize physical;
  LogicalSize logical;
};
SizeReport screen_size();

struct CursorReport {
  struct {
    long long x, y;
  } image;
  LogicalPoint logical;
};
CursorReport cursor_position();

}  // namespace mirevo::control
