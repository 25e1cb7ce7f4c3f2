// The person's own hands on the keyboard and mouse, as far as X tells: the
// server knows every key and button that is down, whoever pressed it, and
// this process knows which of them it pressed itself.
#include <X11/Xlib.h>

#include "platform/platform.h"
#include "platform/x11/x11.h"

namespace mirevo::platform::x11 {

Hands hands() {
  Hands h;
  try {
    Connection& c = input_connection();
    char keys[32] = {};
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    // Neither request can fail but by the connection breaking, which the
    // next input call reports.
    XQueryKeymap(c.dpy, keys);
    XQueryPointer(c.dpy, DefaultRootWindow(c.dpy), &root, &child, &rx, &ry, &wx, &wy, &mask);
    if (c.lost) return h;
    for (unsigned code = 8; code < 256 && !h.holding; ++code)
      h.holding = (keys[code / 8] & (1 << (code % 8))) && !holds_key(code);
    // Buttons 4 and 5 are the wheel: pressed and released at once, never held.
    for (unsigned button = 1; button <= 3 && !h.holding; ++button)
      h.holding = (mask & (Button1Mask << (button - 1))) && !holds_button(button);
  } catch (const Error&) {
    // No display: nothing to tell; the action's own input says why.
  }
  return h;
}

}  // namespace mirevo::platform::x11
