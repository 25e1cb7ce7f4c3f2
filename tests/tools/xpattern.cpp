// Shows a known image over the whole screen and stays up until killed.
//
//   xpattern blocks    large flat blocks (see desktop_pattern.h), for tests
//                      that compare a scaled screenshot with the screen
//   xpattern desktop   a realistic synthetic desktop, for size and speed
//                      figures
//   xpattern photo     a photograph over the whole screen, the hardest case
//                      for a lossless screenshot's size
//
// Prints "ready WxH" on standard output once the image is on the screen and
// ends when its standard input closes (or when killed), so a test runner
// that dies cannot leave the screen covered.
//
// A line "fill X Y W H RRGGBB" on standard input paints that rectangle in
// that colour over the image, for tests of what changes between captures;
// "filled" is printed once the server has drawn it. "scroll DY" shows the
// whole image moved down by DY rows (wrapping around), a change of every
// row, and answers "scrolled". (The image comes back where the window is
// exposed again.)
// The window is override-redirect (no window manager moves or decorates it)
// and its content is its background pixmap, so the server repaints it by
// itself whatever covers and uncovers it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_pattern.h"

namespace {

int shift_of(unsigned long mask) { return mask ? std::countr_zero(mask) : 0; }

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "blocks" && mode != "desktop" && mode != "photo") {
    std::fprintf(stderr, "usage: xpattern blocks|desktop|photo\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "xpattern: cannot open display %s\n", XDisplayName(nullptr));
    return 1;
  }
  const int screen = DefaultScreen(dpy);
  const int w = DisplayWidth(dpy, screen), h = DisplayHeight(dpy, screen);
  Visual* visual = DefaultVisual(dpy, screen);
  const int depth = DefaultDepth(dpy, screen);
  if (visual->c_class != TrueColor || depth < 24) {
    std::fprintf(stderr, "xpattern: needs a 24-bit TrueColor screen\n");
    return 1;
  }

  XImage* image = XCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                               static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
  if (!image || image->bits_per_pixel != 32) {
    std::fprintf(stderr, "xpattern: needs 32 bits per pixel\n");
    return 1;
  }
  std::vector<char> data(static_cast<std::size_t>(image->bytes_per_line) * h);
  image->data = data.data();
  const int rs = shift_of(visual->red_mask), gs = shift_of(visual->green_mask), bs = shift_of(visual->blue_mask);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint32_t v = mode == "blocks"  ? mirevo_pattern::blocks_pixel(x, y)
                              : mode == "photo" ? mirevo_pattern::photo_pixel(x, y, w, h)
                                                : mirevo_pattern::desktop_pixel(x, y, w, h);
      const unsigned long px = (static_cast<unsigned long>((v >> 16) & 0xff) << rs) |
                               (static_cast<unsigned long>((v >> 8) & 0xff) << gs) |
                               (static_cast<unsigned long>(v & 0xff) << bs);
      XPutPixel(image, x, y, px);
    }

  const Window root = RootWindow(dpy, screen);
  const Pixmap pixmap = XCreatePixmap(dpy, root, static_cast<unsigned>(w), static_cast<unsigned>(h),
                                      static_cast<unsigned>(depth));
  const GC gc = XCreateGC(dpy, pixmap, 0, nullptr);
  XPutImage(dpy, pixmap, gc, image, 0, 0, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
  image->data = nullptr;  // owned by `data`
  XDestroyImage(image);

  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixmap = pixmap;
  attrs.event_mask = StructureNotifyMask | ExposureMask;
  const Window win = XCreateWindow(dpy, root, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, depth,
                                   InputOutput, visual, CWOverrideRedirect | CWBackPixmap | CWEventMask, &attrs);
  XStoreName(dpy, win, "xpattern");
  XMapRaised(dpy, win);
  for (XEvent ev;;) {
    XNextEvent(dpy, &ev);
    if (ev.type == MapNotify && ev.xmap.window == win) break;
  }
  XClearWindow(dpy, win);
  XSync(dpy, False);
  std::printf("ready %dx%d\n", w, h);
  std::fflush(stdout);

  const GC wgc = XCreateGC(dpy, win, 0, nullptr);
  auto command = [&](const std::string& line) {
    std::istringstream in(line);
    std::string verb, colour;
    int x = 0, y = 0, cw = 0, ch = 0;
    if (line.starts_with("scroll ") && (in >> verb >> y)) {
      y = ((y % h) + h) % h;
      XCopyArea(dpy, pixmap, win, wgc, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h - y), 0, y);
      if (y > 0) XCopyArea(dpy, pixmap, win, wgc, 0, h - y, static_cast<unsigned>(w), static_cast<unsigned>(y), 0, 0);
      XSync(dpy, False);
      std::printf("scrolled\n");
      std::fflush(stdout);
      return;
    }
    if (!(in >> verb >> x >> y >> cw >> ch >> colour) || verb != "fill" || cw <= 0 || ch <= 0) {
      std::fprintf(stderr, "xpattern: not understood: %s\n", line.c_str());
      return;
    }
    const unsigned long v = std::stoul(colour, nullptr, 16);
    XSetForeground(dpy, wgc, (((v >> 16) & 0xff) << rs) | (((v >> 8) & 0xff) << gs) | ((v & 0xff) << bs));
    XFillRectangle(dpy, win, wgc, x, y, static_cast<unsigned>(cw), static_cast<unsigned>(ch));
    XSync(dpy, False);
    std::printf("filled\n");
    std::fflush(stdout);
  };

  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {ConnectionNumber(dpy), POLLIN, 0}};
  std::string pending;
  for (;;) {
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
    }
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents) {
      char buf[256];
      const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        command(pending.substr(0, nl));
        pending.erase(0, nl + 1);
      }
    }
  }
  XCloseDisplay(dpy);
  return 0;
}
