// Screen geometry, screenshots for the assistant and the mapping from image
// pixels to logical points. Main thread only, except _grab_full.
//
// Image coordinates: pixels of the screenshot as the assistant receives it
// (scaled down to the target width). Physical pixels: the capture. Logical
// points: what the pointer is positioned in. All arithmetic is double, in the
// order written in geometry.cpp: results must match to the last digit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace mirevo::control {

struct Geometry {
  int pw = 0, ph = 0;  // primary monitor, physical pixels, as captured
  int lw = 0, lh = 0;  // primary monitor, logical points
};

// Reads MIREVO_TARGET_W (default 1366). Throws SettingError when the value is
// not a whole number or not positive (a width of zero or below would divide
// by zero in the mapping). Call once at start.
void init_settings();
int target_width();
void set_target_width(int w);  // tests

// Measured once (a capture plus the logical size) and cached for the life of
// the process. A failure caches nothing; the next call measures again.
Geometry _geometry();
void _forget_geometry();  // tests
double _img_factor();
std::pair<double, double> _to_logical(double x, double y);

struct Picture {
  std::string bytes;
  std::string mime_type = "image/png";
  int w = 0, h = 0;
};

// A fresh full-resolution capture as PNG (RGB, no alpha). Any thread; logs
// nothing.
Picture _grab_full();

// A fresh capture scaled by the cached factor; logs "screenshot". PNG, or,
// when the PNG would be larger than `max_bytes`, a JPEG of the same pixels
// that fits (said once per process on stderr). Throws when nothing fits.
Picture screenshot(std::size_t max_bytes = SIZE_MAX);

struct SizeReport {
  int image_w, image_h, physical_w, physical_h, logical_w, logical_h;
};
SizeReport screen_size();

struct CursorReport {
  long long image_x, image_y;
  int logical_x, logical_y;
};
CursorReport cursor_position();

// "{'image_px': {'w': 1366, 'h': 853}, 'physical_px': ..., 'logical': ...}"
std::string report_text(const SizeReport& r);
// "{'image_px': {'x': 683, 'y': 426}, 'logical': {'x': 720, 'y': 450}}"
std::string report_text(const CursorReport& r);

}  // namespace mirevo::control
