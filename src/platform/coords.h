// The coordinate spaces of the system, each a type of its own so that a value
// cannot cross from one to another without the function that converts it.
//
//   image     pixels of the screenshot as the assistant receives it (scaled
//             down to the target width); what every tool's x, y means
//   physical  device pixels of the primary monitor, as captured
//   logical   points, in which the system positions the pointer and reports
//             the screen's size (on X11 one point is one pixel; on a Retina
//             Mac one point is 2x2 pixels)
//
// control/geometry.h converts image points to logical positions.
#pragma once

#include <string>

namespace mirevo {

// A pixel of the screenshot, as the assistant sent it (any whole number,
// also outside the image).
struct ImagePoint {
  long long x = 0, y = 0;
};

struct PhysicalSize {
  int w = 0, h = 0;
};

struct LogicalSize {
  int w = 0, h = 0;
};

// Where the pointer is, in whole points (may lie off the primary monitor,
// even negative).
struct LogicalPoint {
  int x = 0, y = 0;
};

// Where to put the pointer, in points, fractions and all.
struct LogicalPos {
  double x = 0, y = 0;
};

// Rows [begin, end) of an image or a capture.
struct RowRange {
  int begin = 0, end = 0;
};

// "(683,426)": how a point appears in the assistant's texts and the log.
std::string format_point(ImagePoint p);

}  // namespace mirevo
