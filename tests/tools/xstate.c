/* Prints what the X server holds right now, as one JSON line:
 *   {"mask": <pointer button and modifier mask>, "keys": [<key codes down>],
 *    "spare": <key codes that carry no symbol>}
 * The end-to-end tests use it to see that nothing stays pressed and no key
 * code stays remapped after the program ends. With --release it first lets
 * go of every button and key (through XTEST), so a test can start from a
 * clean desktop whatever the one before it left. */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <string.h>

static void release_everything(Display* dpy) {
  Window root, child;
  int rx, ry, wx, wy;
  unsigned mask = 0;
  XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask);
  for (unsigned b = 1; b <= 5; ++b)
    if (mask & (Button1Mask << (b - 1))) XTestFakeButtonEvent(dpy, b, False, CurrentTime);
  char keys[32];
  XQueryKeymap(dpy, keys);
  for (int code = 8; code < 256; ++code)
    if (keys[code / 8] & (1 << (code % 8))) XTestFakeKeyEvent(dpy, (unsigned)code, False, CurrentTime);
  XSync(dpy, False);
}

int main(int argc, char** argv) {
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "xstate: cannot open display\n");
    return 1;
  }
  if (argc > 1 && strcmp(argv[1], "--release") == 0) release_everything(dpy);
  Window root, child;
  int rx, ry, wx, wy;
  unsigned mask = 0;
  XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask);
  char keys[32];
  XQueryKeymap(dpy, keys);
  printf("{\"mask\": %u, \"keys\": [", mask);
  int first = 1;
  for (int code = 0; code < 256; ++code) {
    if (keys[code / 8] & (1 << (code % 8))) {
      printf(first ? "%d" : ", %d", code);
      first = 0;
    }
  }
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(dpy, &min, &max);
  KeySym* map = XGetKeyboardMapping(dpy, (KeyCode)min, max - min + 1, &per);
  int spare = 0;
  for (int code = 0; code <= max - min; ++code) {
    int any = 0;
    for (int i = 0; i < per; ++i) any |= map[code * per + i] != NoSymbol;
    spare += !any;
  }
  XFree(map);
  printf("], \"spare\": %d}\n", spare);
  XCloseDisplay(dpy);
  return 0;
}
