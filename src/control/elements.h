// The accessibility elements of the focused window, placed in screenshot
// pixels: what an assistant can click without guessing from pixels.
#pragma once

#include <cstddef>
#include <string>

#include "control/geometry.h"
#include "platform/platform.h"

namespace mirevo::control {

// The most elements one answer lists.
inline constexpr std::size_t kElementLimit = 200;

// An element's box, clipped to the screen, and its centre, in screenshot
// pixels (the inverse of the mapping the pointer tools use).
struct PlacedBox {
  long long x = 0, y = 0, w = 0, h = 0;
  long long cx = 0, cy = 0;
};
PlacedBox place(const platform::Element& e, const Geometry& g, double f);

// The answer's text: a head line, one line per element, and a note when cut.
std::string elements_text(const platform::Elements& list, const Geometry& g, double f);

// Asks the backend now; logs "elements".
std::string elements();

}  // namespace mirevo::control
