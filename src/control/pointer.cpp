#include "control/pointer.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "bus/bus.h"
#include "control/geometry.h"
#include "control/platform.h"

namespace mirevo::control {
namespace {

// One intermediate pointer position about every 10 ms: smooth enough for
// hover effects and drag thresholds, few enough events to stay cheap.
constexpr double _STEP = 0.01;

// The two clicks of a double click lie this far apart: like a quick hand,
// and far inside any toolkit's double-click interval (GTK and Qt default to
// 400 ms and more).
constexpr double _DOUBLE_GAP = 0.04;

// Wheel notches sent per scroll call at most. A notch scrolls about three
// lines, so 1000 notches pass several thousand lines, far more than any one
// screenshot can show the effect of; yet sending them costs only milliseconds.
// Without a bound an amount near 2^63 would keep the server turning the wheel
// for good (and would not even fit the seam's int).
constexpr int _MAX_NOTCHES = 1000;

std::string _point(long long x, long long y) {
  return "(" + std::to_string(x) + "," + std::to_string(y) + ")";
}

void _sleep_until(double t) {
  double wait = t - platform::monotonic_seconds();
  if (wait > 0) platform::sleep_seconds(wait);
}

// Moves the pointer from where it is to (tx, ty) over `dur` seconds and ends
// exactly on the target. The positions are scheduled against the clock, so
// slow input calls do not stretch the travel: positions whose time has gone
// by are skipped. The stop switch is read on both sides of every wait.
void _travel(double tx, double ty, double dur) {
  const auto start = platform::pointer_position();
  const double sx = start.x, sy = start.y;
  const int n = std::max(1, static_cast<int>(std::lround(dur / _STEP)));
  const double t0 = platform::monotonic_seconds();
  for (int i = 1;;) {
    _check_stop();
    _sleep_until(t0 + dur * i / n);
    _check_stop();
    if (i >= n) {
      platform::pointer_warp(tx, ty);
      return;
    }
    const double f = static_cast<double>(i) / n;
    platform::pointer_warp(sx + (tx - sx) * f, sy + (ty - sy) * f);
    const double late = std::floor((platform::monotonic_seconds() - t0) / dur * n);
    i = std::max(i + 1, static_cast<int>(std::min<double>(late + 1, n)));
  }
}

platform::Button _button(const std::string& name) {
  if (name == "left") return platform::Button::Left;
  if (name == "middle") return platform::Button::Middle;
  if (name == "right") return platform::Button::Right;
  throw platform::Error("unknown mouse button \"" + name + "\": use \"left\", \"middle\" or \"right\"");
}

// A pressed button that is let go again whatever happens: a stop or a failure
// must never leave the desktop with a button held down.
class Held {
 public:
  explicit Held(platform::Button b) : b_(b) {
    _check_stop();
    platform::button_event(b_, true);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  void release() {
    platform::button_event(b_, false);
    down_ = false;
  }
  ~Held() {
    if (!down_) return;
    try {
      platform::button_event(b_, false);
    } catch (...) {
      try {
        platform::release_all();
      } catch (...) {
      }
    }
  }

 private:
  platform::Button b_;
  bool down_ = true;
};

void _click(platform::Button b) { Held(b).release(); }

}  // namespace

Ok move_mouse(long long x, long long y) {
  _guard();
  auto [lx, ly] = _to_logical(x, y);
  _travel(lx, ly, _MOVE_DUR);
  bus::log_action("move", "→ " + _point(x, y));
  return {};
}

Ok click(long long x, long long y, const std::string& button) {
  _guard();
  auto [lx, ly] = _to_logical(x, y);
  _travel(lx, ly, _MOVE_DUR);
  _click(_button(button));
  bus::log_action("click", button + " " + _point(x, y));
  return {};
}

Ok double_click(long long x, long long y) {
  _guard();
  auto [lx, ly] = _to_logical(x, y);
  _travel(lx, ly, _MOVE_DUR);
  _click(platform::Button::Left);
  platform::sleep_seconds(_DOUBLE_GAP);
  _click(platform::Button::Left);
  bus::log_action("double_click", _point(x, y));
  return {};
}

Ok right_click(long long x, long long y) {
  _guard();
  auto [lx, ly] = _to_logical(x, y);
  _travel(lx, ly, _MOVE_DUR);
  _click(platform::Button::Right);
  bus::log_action("right_click", _point(x, y));
  return {};
}

Ok drag(long long x1, long long y1, long long x2, long long y2, const std::string& button) {
  _guard();
  auto [ax, ay] = _to_logical(x1, y1);
  auto [bx, by] = _to_logical(x2, y2);
  _travel(ax, ay, _MOVE_DUR);
  Held held(_button(button));
  _travel(bx, by, _DRAG_DUR);
  held.release();
  bus::log_action("drag", _point(x1, y1) + "→" + _point(x2, y2));
  return {};
}

Ok scroll(long long amount) {
  _guard();
  const int notches = static_cast<int>(std::clamp<long long>(amount, -_MAX_NOTCHES, _MAX_NOTCHES));
  if (notches != 0) platform::wheel(notches);
  bus::log_action("scroll", std::to_string(amount));
  return {};
}

}  // namespace mirevo::control
