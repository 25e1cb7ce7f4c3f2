// Pointer, buttons and wheel through XTEST, on a connection of the main
// thread's own (the dashboard thread captures on another).
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "control/platform.h"
#include "control/x11/x11.h"

namespace mirevo::platform {

namespace {

x11::Connection _input;
std::vector<unsigned> _held_buttons;  // X button numbers, in press order

// What this process held belonged to a server connection that is gone.
void forget_input_state() noexcept {
  _held_buttons.clear();
  x11::forget_keyboard_state();
}

unsigned x_button(Button b) {
  switch (b) {
    case Button::Left: return 1;
    case Button::Middle: return 2;
    case Button::Right: return 3;
  }
  throw Error("unknown mouse button");
}

// The X protocol carries root coordinates as signed 16-bit numbers and Xlib
// truncates wider ints without a word, so a far-off point would wrap around
// to the other side of the screen. Saturating first keeps it far off; the
// server then holds the pointer at the screen's edge.
int wire_coordinate(double v) {
  constexpr double limit = 32767.0;
  if (std::isnan(v)) throw Error("cannot move the pointer to a position that is not a number");
  return static_cast<int>(std::lround(std::clamp(v, -limit, limit)));
}

}  // namespace

namespace x11 {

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
      throw Error("X display " + display_label() +
                  " (DISPLAY) lacks the XTEST extension, so no input can be sent");
    }
    // Input keeps flowing while another client holds a server grab.
    XTestGrabControl(_input.dpy, True);
    // Registered after this file's state exists, so it runs before that
    // state is destroyed: nothing stays held or remapped after the process.
    static const bool at_exit = [] { return std::atexit([] { release_all(); }) == 0; }();
    (void)at_exit;
  }
  return _input;
}

}  // namespace x11

LogicalPoint pointer_position() {
  x11::Connection& c = x11::input_connection();
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned mask = 0;
  x11::trap_begin();
  XQueryPointer(c.dpy, DefaultRootWindow(c.dpy), &root, &child, &root_x, &root_y, &win_x, &win_y,
                &mask);
  x11::trap_end(c, "cannot read the pointer position");
  return {root_x, root_y};
}

void pointer_warp(double lx, double ly) {
  const int x = wire_coordinate(lx), y = wire_coordinate(ly);
  x11::Connection& c = x11::input_connection();
  x11::trap_begin();
  XTestFakeMotionEvent(c.dpy, DefaultScreen(c.dpy), x, y, CurrentTime);
  x11::trap_end(c, "cannot move the pointer");
}

void button_event(Button b, bool down) {
  const unsigned button = x_button(b);
  x11::Connection& c = x11::input_connection();
  x11::trap_begin();
  XTestFakeButtonEvent(c.dpy, button, down ? True : False, CurrentTime);
  x11::trap_end(c, down ? "cannot press the mouse button" : "cannot release the mouse button");
  auto it = std::find(_held_buttons.begin(), _held_buttons.end(), button);
  if (down && it == _held_buttons.end()) _held_buttons.push_back(button);
  if (!down && it != _held_buttons.end()) _held_buttons.erase(it);
}

void wheel(int notches) {
  if (notches == 0) return;
  // Buttons 4 and 5 are the wheel's two directions by X convention.
  const unsigned button = notches > 0 ? 4 : 5;
  const long long steps = std::llabs(static_cast<long long>(notches));
  x11::Connection& c = x11::input_connection();
  x11::trap_begin();
  for (long long i = 0; i < steps; ++i) {
    XTestFakeButtonEvent(c.dpy, button, True, CurrentTime);
    XTestFakeButtonEvent(c.dpy, button, False, CurrentTime);
  }
  x11::trap_end(c, "cannot turn the mouse wheel");
}

void release_all() {
  // Nothing can be held on a connection that is not open, and a broken one
  // leaves nothing to release through it.
  if (!_input.dpy || _input.lost) {
    forget_input_state();
    x11::close(_input);
    return;
  }
  try {
    x11::Connection& c = x11::input_connection();
    // Buttons first: a drag with Shift held ends as a person's would.
    x11::trap_begin();
    for (auto it = _held_buttons.rbegin(); it != _held_buttons.rend(); ++it) {
      XTestFakeButtonEvent(c.dpy, *it, False, CurrentTime);
    }
    _held_buttons.clear();
    x11::trap_end(c, "cannot release the mouse buttons");
    x11::release_keys(c);
  } catch (const Error&) {
    // Used on failure and stop paths, where a second error would hide the
    // first; whatever is still held is forgotten with the connection.
    forget_input_state();
  }
}

}  // namespace mirevo::platform
