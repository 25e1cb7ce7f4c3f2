/* The person's hand, for the end-to-end tests: XTEST input from a client of
 * its own, which the X server applies like a device of the person's (Xvfb
 * has no real ones). Relative motion moves the pointer from wherever it is,
 * as a mouse does.
 *   xhand steady DX DY PERIOD_MS COUNT   move by (DX, DY) every PERIOD_MS
 *   xhand jitter AMP PERIOD_MS COUNT     by +AMP and -AMP in turn, both axes
 *   xhand trip DX MS                     by DX, and back after MS
 *   xhand hold KEYSYM MS                 the key down for MS, then up
 * Prints "start" once the first event reached the server and "done" at the
 * end. */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static void pause_ms(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

static void move_by(Display* dpy, int dx, int dy) {
  XTestFakeRelativeMotionEvent(dpy, dx, dy, CurrentTime);
  XSync(dpy, False);
}

static void started(void) {
  puts("start");
  fflush(stdout);
}

int main(int argc, char** argv) {
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy || argc < 3) {
    fprintf(stderr, "xhand: no display or no command\n");
    return 1;
  }
  const char* cmd = argv[1];
  if (strcmp(cmd, "steady") == 0 && argc == 6) {
    const int dx = atoi(argv[2]), dy = atoi(argv[3]), count = atoi(argv[5]);
    const long period = atol(argv[4]);
    for (int i = 0; i < count; ++i) {
      move_by(dpy, dx, dy);
      if (i == 0) started();
      pause_ms(period);
    }
  } else if (strcmp(cmd, "jitter") == 0 && argc == 5) {
    const int amp = atoi(argv[2]), count = atoi(argv[4]);
    const long period = atol(argv[3]);
    for (int i = 0; i < count; ++i) {
      const int d = i % 2 ? -amp : amp;
      move_by(dpy, d, d);
      if (i == 0) started();
      pause_ms(period);
    }
  } else if (strcmp(cmd, "trip") == 0 && argc == 4) {
    const int dx = atoi(argv[2]);
    move_by(dpy, dx, 0);
    started();
    pause_ms(atol(argv[3]));
    move_by(dpy, -dx, 0);
  } else if (strcmp(cmd, "hold") == 0 && argc == 4) {
    const KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(argv[2]));
    if (!code) {
      fprintf(stderr, "xhand: no key for %s\n", argv[2]);
      return 1;
    }
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XSync(dpy, False);
    started();
    pause_ms(atol(argv[3]));
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    XSync(dpy, False);
  } else {
    fprintf(stderr, "xhand: unknown command\n");
    return 1;
  }
  puts("done");
  XCloseDisplay(dpy);
  return 0;
}
