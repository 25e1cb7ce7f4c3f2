#include "control/zoom.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "bus/bus.h"
#include "control/backend.h"
#include "control/geometry.h"
#include "control/settings.h"
#include "image/image.h"

namespace mirevo::control {
namespace {

int _clamp_int(double v, int lo, int hi) {
  if (std::isnan(v)) return lo;
  return static_cast<int>(std::clamp(v, static_cast<double>(lo), static_cast<double>(hi)));
}

std::string _decimal(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

std::string _region(ImagePoint from, ImagePoint to) { return format_point(from) + "-" + format_point(to); }

}  // namespace

ZoomMapping plan_zoom(ImagePoint from, ImagePoint to, int pw, int ph, double f, int target_w) {
  // The screenshot this region belongs to, sized as screenshot() sizes it.
  const long long iw = f < 1.0 ? std::max(1, _clamp_int(static_cast<double>(pw) * f, 0, pw)) : pw;
  const long long ih = f < 1.0 ? std::max(1, _clamp_int(static_cast<double>(ph) * f, 0, ph)) : ph;
  if (to.x <= from.x || to.y <= from.y)
    throw std::invalid_argument("확대할 영역이 비었거나 뒤집혔습니다: " + _region(from, to) +
                                " (x1 < x2, y1 < y2인 스크린샷 픽셀 좌표로 주세요)");
  if (from.x < 0 || from.y < 0 || to.x > iw || to.y > ih)
    throw std::invalid_argument("확대할 영역 " + _region(from, to) + "이 화면을 벗어났습니다 (스크린샷은 " +
                                std::to_string(iw) + "x" + std::to_string(ih) + "픽셀: 0 ≤ x1 < x2 ≤ " +
                                std::to_string(iw) + ", 0 ≤ y1 < y2 ≤ " + std::to_string(ih) + ")");
  ZoomMapping m;
  // Every physical pixel the region touches, and no more.
  m.phys_x = _clamp_int(std::floor(static_cast<double>(from.x) / f), 0, pw - 1);
  m.phys_y = _clamp_int(std::floor(static_cast<double>(from.y) / f), 0, ph - 1);
  // A region that reaches the screenshot's far edge reaches the screen's:
  // the screenshot's last row or column stands for what truncation left.
  const int x_end = to.x == iw ? pw : _clamp_int(std::ceil(static_cast<double>(to.x) / f), m.phys_x + 1, pw);
  const int y_end = to.y == ih ? ph : _clamp_int(std::ceil(static_cast<double>(to.y) / f), m.phys_y + 1, ph);
  m.phys_w = x_end - m.phys_x;
  m.phys_h = y_end - m.phys_y;
  // Scaled down only when wider than a screenshot is.
  const double z = std::min(1.0, static_cast<double>(target_w) / static_cast<double>(m.phys_w));
  m.out_w = z < 1.0 ? std::max(1, _clamp_int(static_cast<double>(m.phys_w) * z, 1, m.phys_w)) : m.phys_w;
  m.out_h = z < 1.0 ? std::max(1, _clamp_int(static_cast<double>(m.phys_h) * z, 1, m.phys_h)) : m.phys_h;
  m.origin_x = static_cast<double>(m.phys_x) * f;
  m.origin_y = static_cast<double>(m.phys_y) * f;
  m.step_x = static_cast<double>(m.phys_w) * f / static_cast<double>(m.out_w);
  m.step_y = static_cast<double>(m.phys_h) * f / static_cast<double>(m.out_h);
  return m;
}

std::string zoom_text(ImagePoint from, ImagePoint to, const ZoomMapping& m) {
  return "확대 " + _region(from, to) + ": " + std::to_string(m.out_w) + "x" + std::to_string(m.out_h) +
         " 이미지 (실제 화면 " + std::to_string(m.phys_w) + "x" + std::to_string(m.phys_h) + "픽셀 (" +
         std::to_string(m.phys_x) + "," + std::to_string(m.phys_y) + ")부터). 이 이미지의 (u,v)는 스크린샷의 (" +
         _decimal(m.origin_x) + " + u×" + _decimal(m.step_x) + ", " + _decimal(m.origin_y) + " + v×" +
         _decimal(m.step_y) + ")입니다. click 등 다른 도구의 좌표는 계속 스크린샷 픽셀로 주세요.";
}

Zoomed zoom(ImagePoint from, ImagePoint to, std::size_t max_bytes) {
  const platform::Capture c = backend().capture();
  _notice_capture_size({c.width, c.height});
  Zoomed out;
  out.mapping = plan_zoom(from, to, c.width, c.height, _img_factor(), target_width());
  const ZoomMapping& m = out.mapping;

  platform::Capture region;
  region.width = m.phys_w;
  region.height = m.phys_h;
  region.stride = 4 * m.phys_w;
  region.pixels.resize(static_cast<std::size_t>(region.stride) * static_cast<std::size_t>(m.phys_h));
  for (int y = 0; y < m.phys_h; ++y)
    std::memcpy(region.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(region.stride),
                c.pixels.data() + static_cast<std::size_t>(m.phys_y + y) * static_cast<std::size_t>(c.stride) +
                    4 * static_cast<std::size_t>(m.phys_x),
                static_cast<std::size_t>(region.stride));

  image::Encoded e;
  try {
    e = image::encode_within(region, m.out_w, m.out_h, max_bytes);
  } catch (const std::length_error& err) {
    throw std::runtime_error("확대 이미지가 결과 크기 한도(MIREVO_MAX_RESULT_BYTES)에 들어가지 않습니다: " +
                             std::string(err.what()));
  }
  out.picture = Picture{std::move(e.bytes), std::move(e.mime_type), m.out_w, m.out_h};
  bus::log_action("zoom", _region(from, to) + " " + std::to_string(m.out_w) + "x" + std::to_string(m.out_h) + "px");
  return out;
}

}  // namespace mirevo::control
