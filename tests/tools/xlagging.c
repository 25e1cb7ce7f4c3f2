/* xlagging: a window that takes the keyboard focus and handles every key
 * late, as a busy application does: it sleeps LAG milliseconds (the first
 * argument, default 40) before it translates each key press through Xlib
 * (XLookupString, with XKB as every Xlib client has it, refreshing the map
 * on MappingNotify as Xt does), and writes the
 * character the key meant then as one line on standard output, flushed:
 *
 *   ready
 *   U+AC00
 *   U+0061
 *
 * A symbol that is no character is written as its keysym, "ks 0xff0d". Like
 * an editor it then shows the key (a mark drawn in the window, flushed). While
 * it lags, Xlib reads every notice of a keyboard map change off the socket
 * ahead of the keys still queued and fetches the newest map at the next
 * lookup, so a key whose code has been remapped since it was pressed comes
 * out as the code's new character. "ready" comes once the window has the
 * focus. Ends when standard input closes, so a test that dies takes it
 * along. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static void sleep_ms(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

static void print_keysym(KeySym ks) {
  if ((ks >= 0x20 && ks <= 0x7e) || (ks >= 0xa0 && ks <= 0xff))
    printf("U+%04lX\n", (unsigned long)ks);
  else if (ks >= 0x1000100 && ks <= 0x110ffff)
    printf("U+%04lX\n", (unsigned long)(ks - 0x1000000));
  else
    printf("ks 0x%lx\n", (unsigned long)ks);
  fflush(stdout);
}

int main(int argc, char** argv) {
  const long lag = argc > 1 ? atol(argv[1]) : 40;
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "xlagging: cannot open display %s\n", getenv("DISPLAY") ? getenv("DISPLAY") : "(unset)");
    return 1;
  }
  const int screen = DefaultScreen(d);
  XSetWindowAttributes attrs;
  attrs.override_redirect = True;
  attrs.background_pixel = WhitePixel(d, screen);
  attrs.event_mask = KeyPressMask | StructureNotifyMask | FocusChangeMask;
  Window w = XCreateWindow(d, RootWindow(d, screen), 0, 0, 400, 300, 0, CopyFromParent, InputOutput, CopyFromParent,
                           CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
  XStoreName(d, w, "xlagging");
  XMapRaised(d, w);

  GC gc = XCreateGC(d, w, 0, NULL);
  XSetForeground(d, gc, BlackPixel(d, screen));
  unsigned long keys = 0;
  int focused = 0;
  struct pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == MapNotify) {
        XSetInputFocus(d, w, RevertToParent, CurrentTime);
      } else if (ev.type == FocusIn && !focused) {
        focused = 1;
        printf("ready\n");
        fflush(stdout);
      } else if (ev.type == MappingNotify) {
        XRefreshKeyboardMapping(&ev.xmapping);  /* as Xt and most toolkits do */
      } else if (ev.type == KeyPress) {
        sleep_ms(lag);
        char buf[16];
        KeySym ks = NoSymbol;
        XLookupString(&ev.xkey, buf, sizeof buf, &ks, NULL);
        print_keysym(ks);
        XFillRectangle(d, w, gc, (keys % 40) * 10, (keys / 40 % 30) * 10, 8, 8);
        ++keys;
        XFlush(d);
      }
    }
    if (poll(fds, 2, -1) < 0) break;
    if (fds[1].revents) {
      char b[64];
      if (read(STDIN_FILENO, b, sizeof b) <= 0) break;
    }
  }
  XCloseDisplay(d);
  return 0;
}
