// A move of the pointer together with a look at where it was. Xlib waits
// for each answer before it sends anything more, so a look and then a move
// leave a gap (our process waking up to the answer) in which the person's
// hand may move the pointer, and the move then undoes that unseen. Here the
// question goes out through XCB without waiting, the move right behind it,
// and the server handles the two one after the other: inside a grab of the
// server, because a busy server may otherwise end our turn between the two
// and handle another client's request there (the hand's move, lost).
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "platform/platform.h"
#include "platform/x11/x11.h"

namespace mirevo::platform::x11 {

LogicalPoint look_and_warp(LogicalPos to) {
  // As pointer_warp: the wire carries signed 16-bit coordinates.
  if (std::isnan(to.x) || std::isnan(to.y)) throw Error("숫자가 아닌 위치로 포인터를 옮길 수 없습니다");
  auto wire = [](double v) { return static_cast<int>(std::lround(std::clamp(v, -32767.0, 32767.0))); };
  const int x = wire(to.x), y = wire(to.y);
  Connection& c = input_connection();
  xcb_connection_t* xcb = XGetXCBConnection(c.dpy);
  trap_begin();
  // Requests keep their order whether Xlib or XCB sends them. The grab
  // ends in the same flush: no other client waits on our answer.
  XGrabServer(c.dpy);
  const xcb_query_pointer_cookie_t look = xcb_query_pointer(xcb, DefaultRootWindow(c.dpy));
  XTestFakeMotionEvent(c.dpy, DefaultScreen(c.dpy), x, y, CurrentTime);
  XUngrabServer(c.dpy);
  XFlush(c.dpy);
  std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> seen(xcb_query_pointer_reply(xcb, look, nullptr),
                                                                       &std::free);
  trap_end(c, "포인터를 옮길 수 없습니다");
  if (!seen) throw Error("포인터 위치를 읽을 수 없습니다");
  return {seen->root_x, seen->root_y};
}

}  // namespace mirevo::platform::x11
