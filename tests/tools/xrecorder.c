/* xrecorder: a window over the whole screen that writes every pointer event
 * the X server delivers to it as one JSON line on standard output, flushed:
 *
 *   ready
 *   {"type":"motion","x":1440,"y":898,"state":256,"time":123456}
 *   {"type":"press","button":1,"x":1440,"y":898,"state":0,"time":123460}
 *   {"type":"release","button":1,"x":1440,"y":898,"state":256,"time":123460}
 *
 * x and y are root coordinates; time is the server's timestamp in ms; state
 * is the button and modifier mask before the event. "ready" comes once the
 * window is mapped and events reach it. Ends when standard input closes (or
 * on a signal), so a test that dies takes it along. */
#include <X11/Xlib.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static void print_button(const char* type, const XButtonEvent* e) {
  printf("{\"type\":\"%s\",\"button\":%u,\"x\":%d,\"y\":%d,\"state\":%u,\"time\":%lu}\n", type, e->button,
         e->x_root, e->y_root, e->state, (unsigned long)e->time);
}

int main(void) {
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "xrecorder: cannot open display %s\n", getenv("DISPLAY") ? getenv("DISPLAY") : "(unset)");
    return 1;
  }
  const int screen = DefaultScreen(d);
  XSetWindowAttributes attrs;
  attrs.override_redirect = True; /* no window manager may move or decorate it */
  attrs.background_pixel = WhitePixel(d, screen);
  attrs.event_mask = PointerMotionMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
  Window w = XCreateWindow(d, RootWindow(d, screen), 0, 0, (unsigned)DisplayWidth(d, screen),
                           (unsigned)DisplayHeight(d, screen), 0, CopyFromParent, InputOutput, CopyFromParent,
                           CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
  XStoreName(d, w, "xrecorder");
  XMapRaised(d, w);

  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == MapNotify && e.xmap.window == w) break;
  }
  XSync(d, False);
  printf("ready\n");
  fflush(stdout);

  struct pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      switch (e.type) {
        case MotionNotify:
          printf("{\"type\":\"motion\",\"x\":%d,\"y\":%d,\"state\":%u,\"time\":%lu}\n", e.xmotion.x_root,
                 e.xmotion.y_root, e.xmotion.state, (unsigned long)e.xmotion.time);
          break;
        case ButtonPress:
          print_button("press", &e.xbutton);
          break;
        case ButtonRelease:
          print_button("release", &e.xbutton);
          break;
        default:
          break;
      }
    }
    fflush(stdout);
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[256];
      if (read(STDIN_FILENO, buf, sizeof buf) <= 0) break;
    }
    if (fds[0].revents & (POLLHUP | POLLERR)) break;
  }
  XCloseDisplay(d);
  return 0;
}
