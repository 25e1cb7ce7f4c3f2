#include "control/elements.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "bus/bus.h"
#include "control/backend.h"
#include "control/settings.h"

namespace mirevo::control {
namespace {

long long _trunc(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<long long>(std::clamp(v, -1e15, 1e15));
}

std::string _quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

PlacedBox place(const platform::Element& e, const Geometry& g, double f) {
  // Logical points to screenshot pixels: each axis by its own
  // physical/logical ratio, then the image factor.
  const double rx = g.logical.w ? static_cast<double>(g.physical.w) / g.logical.w : 1.0;
  const double ry = g.logical.h ? static_cast<double>(g.physical.h) / g.logical.h : 1.0;
  const double x0 = std::max(0.0, e.x), y0 = std::max(0.0, e.y);
  const double x1 = std::min<double>(g.logical.w, e.x + e.w), y1 = std::min<double>(g.logical.h, e.y + e.h);
  PlacedBox b;
  b.x = _trunc(x0 * rx * f);
  b.y = _trunc(y0 * ry * f);
  b.w = std::max(1LL, _trunc(x1 * rx * f) - b.x);
  b.h = std::max(1LL, _trunc(y1 * ry * f) - b.y);
  b.cx = _trunc((x0 + x1) / 2 * rx * f);
  b.cy = _trunc((y0 + y1) / 2 * ry * f);
  return b;
}

std::string elements_text(const platform::Elements& list, const Geometry& g, double f) {
  if (list.window.empty())
    return "초점을 가진 창을 접근성 버스에서 찾지 못했습니다. 스크린샷으로 판단하세요.";
  if (list.items.empty())
    return "창 " + list.window +
           ": 접근성 요소가 없습니다 (이 창의 툴킷이 접근성 정보를 내지 않을 수 있습니다). 스크린샷으로 판단하세요.";
  std::string out = "창 " + list.window + ": 요소 " + std::to_string(list.items.size()) +
                    "개 (좌표는 스크린샷 픽셀: (왼쪽,위) 너비x높이, click에는 중심을 쓰세요)\n";
  for (const platform::Element& e : list.items) {
    const PlacedBox b = place(e, g, f);
    out += e.role + " " + _quoted(e.name);
    if (!e.value.empty()) out += " = " + _quoted(e.value);
    if (!e.states.empty()) {
      out += " [";
      for (std::size_t i = 0; i < e.states.size(); ++i) out += (i ? "," : "") + e.states[i];
      out += "]";
    }
    out += " (" + std::to_string(b.x) + "," + std::to_string(b.y) + ") " + std::to_string(b.w) + "x" +
           std::to_string(b.h) + " 중심 (" + std::to_string(b.cx) + "," + std::to_string(b.cy) + ")\n";
  }
  if (!list.note.empty()) out += list.note + "\n";
  if (list.truncated)
    out += "… " + std::to_string(list.items.size()) +
           "개에서 잘렸습니다 (truncated): 나머지는 스크린샷이나 zoom으로 보세요.\n";
  out.pop_back();
  return out;
}

std::string elements() {
  const Geometry g = _geometry();
  const double f = image_factor(g, target_width());
  const platform::Elements list = backend().elements(g.logical, kElementLimit);
  std::string text = elements_text(list, g, f);
  bus::log_action("elements", std::to_string(list.items.size()) + "개" + (list.truncated ? " (잘림)" : ""));
  return text;
}

}  // namespace mirevo::control
