#include "control/pointer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "control/backend.h"
#include "control/geometry.h"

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
// for good (and would not even fit the seam's int). More is refused, not cut
// down, so the answer and the log always tell what was turned.
constexpr int _MAX_NOTCHES = 1000;

void _sleep_until(double t) {
  double wait = t - backend().monotonic_seconds();
  if (wait > 0) backend().sleep_seconds(wait);
}

// Moves the pointer from where it is to (tx, ty) over `dur` seconds and ends
// exactly on the target. The positions are scheduled against the clock, so
// slow input calls do not stretch the travel: positions whose time has gone
// by are skipped. The stop switch is read on both sides of every wait.
// With `report`, each step is reported as progress (of the drag's travel).
void _travel(LogicalPos to, double dur, bool report = false) {
  platform::Backend& b = backend();
  const LogicalPoint start = b.pointer_position();
  const double sx = start.x, sy = start.y;
  const int n = std::max(1, static_cast<int>(std::lround(dur / _STEP)));
  const double t0 = b.monotonic_seconds();
  for (int i = 1;;) {
    _check_stop();
    _sleep_until(t0 + dur * i / n);
    _check_stop();
    if (i >= n) {
      const auto before = b.look_and_move_pointer(to);
      _sent();
      _pointer_placed(to, before);
      if (report) _progress(n, n);
      return;
    }
    const double f = static_cast<double>(i) / n;
    const LogicalPos step{sx + (to.x - sx) * f, sy + (to.y - sy) * f};
    const auto before = b.look_and_move_pointer(step);
    _sent();
    _pointer_placed(step, before);
    if (report) _progress(i, n);
    const double late = std::floor((b.monotonic_seconds() - t0) / dur * n);
    i = std::max(i + 1, static_cast<int>(std::min<double>(late + 1, n)));
  }
}

platform::Button _button(const std::string& name) {
  if (name == "left") return platform::Button::Left;
  if (name == "middle") return platform::Button::Middle;
  if (name == "right") return platform::Button::Right;
  throw platform::Error("알 수 없는 마우스 버튼 \"" + name + "\": \"left\", \"middle\", \"right\" 중 하나를 쓰세요");
}

// A pressed button that is let go again whatever happens: a stop or a failure
// must never leave the desktop with a button held down.
class Held {
 public:
  explicit Held(platform::Button b) : b_(b) {
    _check_stop();
    backend().button(b_, true);
    _sent();
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  void release() {
    backend().button(b_, false);
    down_ = false;
  }
  ~Held() {
    if (!down_) return;
    try {
      backend().button(b_, false);
    } catch (...) {
      try {
        backend().release_all();
      } catch (...) {
      }
    }
  }

 private:
  platform::Button b_;
  bool down_ = true;
};

// Click number `count` of a series, at the pointer.
void _click(platform::Button b, int count = 1) {
  _check_stop();
  backend().click(b, count);
  _sent();
}

}  // namespace

// The stages an entry cut short names.
constexpr const char* _TRAVELLING = "이동 도중";
constexpr const char* _BEFORE_CLICK = "이동한 뒤 클릭 전";

Ok move_mouse(ImagePoint p) {
  _guard();
  return _act("move", "→ " + format_point(p), [&](Action& a) {
    a.at(_TRAVELLING);
    _travel(_to_logical(p), _MOVE_DUR);
  });
}

Ok click(ImagePoint p, const std::string& button) {
  _guard();
  return _act("click", button + " " + format_point(p), [&](Action& a) {
    a.at(_TRAVELLING);
    _travel(_to_logical(p), _MOVE_DUR);
    a.at(_BEFORE_CLICK);
    _click(_button(button));
  });
}

Ok double_click(ImagePoint p) {
  _guard();
  return _act("double_click", format_point(p), [&](Action& a) {
    a.at(_TRAVELLING);
    _travel(_to_logical(p), _MOVE_DUR);
    a.at(_BEFORE_CLICK);
    _click(platform::Button::Left, 1);
    a.at("한 번만 클릭함");
    backend().sleep_seconds(_DOUBLE_GAP);
    _click(platform::Button::Left, 2);
  });
}

Ok right_click(ImagePoint p) {
  _guard();
  return _act("right_click", format_point(p), [&](Action& a) {
    a.at(_TRAVELLING);
    _travel(_to_logical(p), _MOVE_DUR);
    a.at(_BEFORE_CLICK);
    _click(platform::Button::Right);
  });
}

Ok drag(ImagePoint from, ImagePoint to, const std::string& button) {
  _guard();
  return _act("drag", format_point(from) + "→" + format_point(to), [&](Action& a) {
    const LogicalPos la = _to_logical(from);
    const LogicalPos lb = _to_logical(to);
    a.at("시작점으로 이동 도중");
    _travel(la, _MOVE_DUR);
    a.at("시작점에서 버튼을 누르기 전");
    Held held(_button(button));
    a.at("버튼을 누른 채 끌던 도중, 버튼을 놓음");
    _travel(lb, _DRAG_DUR, true);
    held.release();
  });
}

Ok scroll(long long amount) {
  _guard();
  if (amount < -_MAX_NOTCHES || amount > _MAX_NOTCHES)
    throw std::invalid_argument("스크롤 양이 한 번에 돌릴 수 있는 " + std::to_string(_MAX_NOTCHES) +
                                "칸을 넘습니다 (요청: " + std::to_string(amount) + "). " +
                                std::to_string(_MAX_NOTCHES) +
                                "칸 이하로 나눠 여러 번 호출하세요. 아무것도 스크롤하지 않았습니다.");
  return _act("scroll", std::to_string(amount), [&](Action&) {
    const int notches = static_cast<int>(amount);
    if (notches != 0) backend().wheel(notches);
    _sent();
  });
}

}  // namespace mirevo::control
