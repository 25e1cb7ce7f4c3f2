#include "control/elements.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "bus/bus.h"
#include "control/backend.h"
#include "control/settings.h"
#include "control/text.h"

namespace mirevo::control {
namespace {

long long _trunc(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<long long>(std::clamp(v, -1e15, 1e15));
}

// Every string a toolkit gives is the application's to choose: written as
// the action log writes its literals, so no control character, line or
// paragraph separator or direction mark reaches the assistant as itself and
// no quote ends a field early. A stray byte that is no UTF-8 stands as
// U+FFFD.
std::string _literal(std::string_view s) {
  if (utf8_valid(s)) return quoted_literal(s);
  std::string valid;
  for (std::size_t i = 0; i < s.size();) {
    if (const auto cp = platform::next_code_point(s, i)) {
      append_utf8(valid, *cp);
    } else {
      append_utf8(valid, U'\uFFFD');
      ++i;
    }
  }
  return quoted_literal(valid);
}

// A role name as toolkits spell theirs ("push button", "AXButton") stands
// bare; anything else is a literal like the other fields.
std::string _role(const std::string& role) {
  const bool plain = !role.empty() && std::all_of(role.begin(), role.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
           c == '_';
  });
  return plain ? role : _literal(role);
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
  if (!list.window)
    return "초점을 가진 창을 접근성 버스에서 찾지 못했습니다. 스크린샷으로 판단하세요.";
  std::string window = "창 " + _literal(*list.window);
  if (!list.application.empty()) window += " (" + _literal(list.application) + ")";
  if (list.items.empty())
    return window +
           ": 접근성 요소가 없습니다 (이 창의 툴킷이 접근성 정보를 내지 않을 수 있습니다). 스크린샷으로 판단하세요.";
  std::string out = window + ": 요소 " + std::to_string(list.items.size()) +
                    "개 (좌표는 스크린샷 픽셀: (왼쪽,위) 너비x높이, click에는 중심을 쓰세요)\n";
  for (const platform::Element& e : list.items) {
    const PlacedBox b = place(e, g, f);
    out += _role(e.role) + " " + _literal(e.name);
    if (!e.value.empty()) out += " = " + _literal(e.value);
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
