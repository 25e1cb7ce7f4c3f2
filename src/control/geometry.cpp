#include "control/geometry.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "bus/bus.h"
#include "control/image.h"
#include "control/platform.h"
#include "control/settings.h"

namespace mirevo::control {
namespace {

// Any width at or above the physical width gives the factor 1, so a setting
// beyond int range is held as INT_MAX without changing a single result.
int _TARGET_W = 1366;
std::optional<Geometry> _geom;

// The arithmetic below must match its double-precision reference to the last
// digit, so every double -> integer step is a plain truncation toward zero;
// only values that would not fit saturate instead of being undefined.
long long _trunc_ll(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return LLONG_MAX;
  if (v <= -9223372036854775808.0) return LLONG_MIN;
  return static_cast<long long>(v);
}

int _trunc_int(double v) {
  const long long t = _trunc_ll(v);
  return static_cast<int>(std::clamp<long long>(t, INT_MIN, INT_MAX));
}

}  // namespace

void init_settings() {
  const long long w = read_setting("MIREVO_TARGET_W", 1366);
  if (w <= 0)
    throw SettingError("MIREVO_TARGET_W=" + std::to_string(w) +
                       ": the target width must be positive (a width of zero or below leaves no "
                       "image to map pointer positions from)");
  _TARGET_W = static_cast<int>(std::min<long long>(w, INT_MAX));
}

int target_width() { return _TARGET_W; }
void set_target_width(int w) { _TARGET_W = w; }

Geometry _geometry() {
  if (!_geom) {
    // The physical size is what a capture actually delivers, not what a mode
    // query claims; the pixels themselves are not needed here.
    Geometry g;
    {
      const platform::Capture c = platform::capture_primary();
      g.pw = c.width;
      g.ph = c.height;
    }
    const platform::LogicalSize l = platform::logical_screen_size();
    g.lw = l.w;
    g.lh = l.h;
    _geom = g;
  }
  return *_geom;
}

void _forget_geometry() { _geom.reset(); }

double _img_factor() {
  const Geometry g = _geometry();
  if (g.pw == 0) return 1.0;
  return std::min(1.0, static_cast<double>(_TARGET_W) / static_cast<double>(g.pw));
}

std::pair<double, double> _to_logical(double x, double y) {
  const Geometry g = _geometry();
  const double f = _img_factor();
  const double phys_x = x / f;
  const double phys_y = y / f;
  const double lx = g.pw != 0 ? phys_x * (static_cast<double>(g.lw) / static_cast<double>(g.pw)) : phys_x;
  const double ly = g.ph != 0 ? phys_y * (static_cast<double>(g.lh) / static_cast<double>(g.ph)) : phys_y;
  return {lx, ly};
}

Picture _grab_full() {
  const platform::Capture c = platform::capture_primary();
  return Picture{image::encode_png(c), "image/png", c.width, c.height};
}

Picture screenshot(std::size_t max_bytes) {
  // Same result as grabbing the full PNG and re-encoding it scaled, without
  // paying for a full-size encode that would only be thrown away.
  const platform::Capture c = platform::capture_primary();
  const double f = _img_factor();
  Picture out{{}, {}, c.width, c.height};
  if (f < 1.0) {
    out.w = std::max(1, _trunc_int(static_cast<double>(c.width) * f));
    out.h = std::max(1, _trunc_int(static_cast<double>(c.height) * f));
  }
  image::Encoded e;
  try {
    e = image::encode_within(c, out.w, out.h, max_bytes);
  } catch (const std::length_error& err) {
    throw std::runtime_error("스크린샷이 결과 크기 한도(MIREVO_MAX_RESULT_BYTES)에 들어가지 않습니다: " +
                             std::string(err.what()));
  }
  if (e.mime_type != "image/png") {
    static std::once_flag told;
    std::call_once(told, [&] {
      std::fprintf(stderr,
                   "mirevo: a screenshot's PNG would make the tool result larger than the client accepts "
                   "(MIREVO_MAX_RESULT_BYTES); such screenshots go out as JPEG at the same size in pixels "
                   "(this one at quality %d). MIREVO_MAX_RESULT_BYTES=0 always sends PNG.\n",
                   e.quality);
      std::fflush(stderr);
    });
  }
  out.bytes = std::move(e.bytes);
  out.mime_type = std::move(e.mime_type);
  bus::log_action("screenshot", std::to_string(out.w) + "x" + std::to_string(out.h) + "px");
  return out;
}

SizeReport screen_size() {
  const Geometry g = _geometry();
  const double f = _img_factor();
  return SizeReport{_trunc_int(static_cast<double>(g.pw) * f), _trunc_int(static_cast<double>(g.ph) * f),
                    g.pw, g.ph, g.lw, g.lh};
}

CursorReport cursor_position() {
  const platform::LogicalPoint p = platform::pointer_position();
  const Geometry g = _geometry();
  const double f = _img_factor();
  CursorReport r{p.x, p.y, p.x, p.y};
  if (g.lw != 0) {
    const double ratio = static_cast<double>(g.pw) / static_cast<double>(g.lw);
    r.image_x = _trunc_ll(static_cast<double>(p.x) * ratio * f);
    r.image_y = _trunc_ll(static_cast<double>(p.y) * ratio * f);
  }
  return r;
}

std::string report_text(const SizeReport& r) {
  auto pair = [](long long a, long long b) {
    return "{'w': " + std::to_string(a) + ", 'h': " + std::to_string(b) + "}";
  };
  return "{'image_px': " + pair(r.image_w, r.image_h) + ", 'physical_px': " + pair(r.physical_w, r.physical_h) +
         ", 'logical': " + pair(r.logical_w, r.logical_h) + "}";
}

std::string report_text(const CursorReport& r) {
  auto pair = [](long long a, long long b) {
    return "{'x': " + std::to_string(a) + ", 'y': " + std::to_string(b) + "}";
  };
  return "{'image_px': " + pair(r.image_x, r.image_y) + ", 'logical': " + pair(r.logical_x, r.logical_y) + "}";
}

}  // namespace mirevo::control
