// Pointer, buttons and wheel through XTEST, on a connection of the control
// thread's own (seeing uses connections of its own threads).
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/guardian.h"
#include "platform/platform.h"
#include "platform/x11/x11.h"

namespace mirevo::platform::x11 {

namespace {

Connection _input;
std::vector<unsigned> _held_buttons;  // X button numbers, in press order

// What this process held belonged to a server connection that is gone.
void forget_input_state() noexcept {
  _held_buttons.clear();
  forget_keyboard_state();
  guardian::forget_all();
}

unsigned x_button(Button b) {
  switch (b) {
    case Button::Left: return 1;
    case Button::Middle: return 2;
    case Button::Right: return 3;
  }
  throw Error("알 수 없는 마우스 버튼입니다");
}

// The X protocol carries root coordinates as signed 16-bit numbers and Xlib
// truncates wider ints without a word, so a far-off point would wrap around
// to the other side of the screen. Saturating first keeps it far off; the
// server then holds the pointer at the screen's edge.
int wire_coordinate(double v) {
  constexpr double limit = 32767.0;
  if (std::isnan(v)) throw Error("숫자가 아닌 위치로 포인터를 옮길 수 없습니다");
  return static_cast<int>(std::lround(std::clamp(v, -limit, limit)));
}

}  // namespace

Connection& input_connection() {
  drain_events(_input);
  if (_input.lost) {
    forget_input_state();
    close(_input);
  }
  if (!_input.dpy) {
    open(_input);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(_input.dpy, &event_base, &error_base, &major, &minor)) {
      close(_input);
      throw Error("X 디스플레이 " + display_label() + "(DISPLAY)에 XTEST 확장이 없어 입력을 보낼 수 없습니다");
    }
    // Input keeps flowing while another client holds a server grab.
    XTestGrabControl(_input.dpy, True);
  }
  return _input;
}

void pointer_warp(LogicalPos to) {
  const int x = wire_coordinate(to.x), y = wire_coordinate(to.y);
  Connection& c = input_connection();
  trap_begin();
  XTestFakeMotionEvent(c.dpy, DefaultScreen(c.dpy), x, y, CurrentTime);
  trap_end(c, "포인터를 옮길 수 없습니다");
}

void button_event(Button b, bool down) {
  const unsigned button = x_button(b);
  Connection& c = input_connection();
  if (down) guardian::hold(guardian::Hold::Button, button);
  trap_begin();
  XTestFakeButtonEvent(c.dpy, button, down ? True : False, CurrentTime);
  trap_end(c, down ? "마우스 버튼을 누를 수 없습니다" : "마우스 버튼을 뗄 수 없습니다");
  auto it = std::find(_held_buttons.begin(), _held_buttons.end(), button);
  if (down && it == _held_buttons.end()) _held_buttons.push_back(button);
  if (!down && it != _held_buttons.end()) _held_buttons.erase(it);
  if (!down) guardian::let_go(guardian::Hold::Button, button);
}

void wheel(int notches) {
  if (notches == 0) return;
  // Buttons 4 and 5 are the wheel's two directions by X convention.
  const unsigned button = notches > 0 ? 4 : 5;
  const long long steps = std::llabs(static_cast<long long>(notches));
  Connection& c = input_connection();
  guardian::hold(guardian::Hold::Button, button);
  trap_begin();
  for (long long i = 0; i < steps; ++i) {
    XTestFakeButtonEvent(c.dpy, button, True, CurrentTime);
    XTestFakeButtonEvent(c.dpy, button, False, CurrentTime);
  }
  trap_end(c, "마우스 휠을 돌릴 수 없습니다");
  guardian::let_go(guardian::Hold::Button, button);
}

void release_all() {
  // Nothing can be held on a connection that is not open, and a broken one
  // leaves nothing to release through it.
  if (!_input.dpy || _input.lost) {
    forget_input_state();
    close(_input);
    return;
  }
  try {
    Connection& c = input_connection();
    // Buttons first: a drag with Shift held ends as a person's would.
    trap_begin();
    for (auto it = _held_buttons.rbegin(); it != _held_buttons.rend(); ++it) {
      XTestFakeButtonEvent(c.dpy, *it, False, CurrentTime);
    }
    trap_end(c, "마우스 버튼을 뗄 수 없습니다");
    for (unsigned b : _held_buttons) guardian::let_go(guardian::Hold::Button, b);
    _held_buttons.clear();
    release_keys(c);
  } catch (const Error&) {
    // Used on failure and stop paths, where a second error would hide the
    // first; whatever is still held is forgotten with the connection.
    forget_input_state();
  }
}

void shutdown_input() {
  release_all();
  close(_input);
}

bool holds_button(unsigned button) {
  return std::find(_held_buttons.begin(), _held_buttons.end(), button) != _held_buttons.end();
}

}  // namespace mirevo::platform::x11
