#include "control/geometry.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>
#include <optional>

#include "control/backend.h"
#include "control/settings.h"

namespace mirevo::control {
namespace {

std::mutex _lock;  // guards the two below
std::optional<Geometry> _geom;
unsigned long _geom_epoch = 0;

// The arithmetic must match its double-precision reference to the last
// digit, so every double -> integer step is a plain truncation toward zero;
// only values that would not fit saturate instead of being undefined.
long long _trunc_ll(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return LLONG_MAX;
  if (v <= -9223372036854775808.0) return LLONG_MIN;
  return static_cast<long long>(v);
}

// Measures outside the lock (a capture takes milliseconds), then stores.
Geometry measure(std::optional<PhysicalSize> captured = std::nullopt) {
  platform::Backend& b = backend();
  const unsigned long epoch = b.display_epoch();
  Geometry g;
  if (captured) {
    g.physical = *captured;
  } else {
    // The physical size is what a capture actually delivers, not what a mode
    // query claims; the pixels themselves are not needed here.
    const platform::Capture c = b.capture();
    g.physical = {c.width, c.height};
  }
  g.logical = b.display().logical;
  std::lock_guard lock(_lock);
  _geom = g;
  _geom_epoch = epoch;
  return g;
}

}  // namespace

double image_factor(const Geometry& g, int target_width) {
  if (g.physical.w == 0) return 1.0;
  return std::min(1.0, static_cast<double>(target_width) / static_cast<double>(g.physical.w));
}

PhysicalSize image_size(PhysicalSize physical, double f) {
  if (f >= 1.0) return physical;
  auto side = [f](int px) {
    const double v = static_cast<double>(px) * f;
    return std::max(1, std::isnan(v) ? 0 : static_cast<int>(std::clamp(v, 0.0, static_cast<double>(INT_MAX))));
  };
  return {side(physical.w), side(physical.h)};
}

LogicalPos map_to_logical(ImagePoint p, const Geometry& g, double f) {
  const double phys_x = static_cast<double>(p.x) / f;
  const double phys_y = static_cast<double>(p.y) / f;
  const double lx = g.physical.w != 0
                        ? phys_x * (static_cast<double>(g.logical.w) / static_cast<double>(g.physical.w))
                        : phys_x;
  const double ly = g.physical.h != 0
                        ? phys_y * (static_cast<double>(g.logical.h) / static_cast<double>(g.physical.h))
                        : phys_y;
  return {lx, ly};
}

Geometry _geometry() {
  {
    std::lock_guard lock(_lock);
    if (_geom && _geom_epoch == backend().display_epoch()) return *_geom;
  }
  return measure();
}

void _forget_geometry() {
  std::lock_guard lock(_lock);
  _geom.reset();
}

void _notice_capture_size(PhysicalSize captured) {
  {
    std::lock_guard lock(_lock);
    if (_geom && _geom_epoch == backend().display_epoch() && _geom->physical.w == captured.w &&
        _geom->physical.h == captured.h)
      return;
  }
  // The capture in hand tells the physical size: only the logical one is
  // asked for, not a second capture.
  measure(captured);
}

double _img_factor() { return image_factor(_geometry(), target_width()); }

LogicalPos _to_logical(ImagePoint p) {
  const Geometry g = _geometry();
  return map_to_logical(p, g, image_factor(g, target_width()));
}

SizeReport screen_size() {
  const Geometry g = _geometry();
  const double f = image_factor(g, target_width());
  const PhysicalSize image = image_size(g.physical, f);
  return SizeReport{{image.w, image.h}, g.physical, g.logical};
}

CursorReport cursor_position() {
  const LogicalPoint p = backend().pointer_position();
  const Geometry g = _geometry();
  const double f = image_factor(g, target_width());
  CursorReport r{{p.x, p.y}, p};
  // The width ratio serves both axes.
  if (g.logical.w != 0) {
    const double ratio = static_cast<double>(g.physical.w) / static_cast<double>(g.logical.w);
    r.image.x = _trunc_ll(static_cast<double>(p.x) * ratio * f);
    r.image.y = _trunc_ll(static_cast<double>(p.y) * ratio * f);
  }
  return r;
}

}  // namespace mirevo::control
