/* Listens to the session's key events for the given milliseconds and prints
 * each as one JSON line, {"type": "down" | "up" | "flags", "code": <virtual
 * key code>, "flags": <its flags>}: the Mac end-to-end tests see what a key
 * posted by the program carries. Prints "listening" first, once the tap is
 * in place. Needs Input Monitoring for the terminal that runs it. */
#include <ApplicationServices/ApplicationServices.h>
#include <stdio.h>
#include <stdlib.h>

static CGEventRef seen(CGEventTapProxy proxy, CGEventType type, CGEventRef e, void* info) {
  (void)proxy;
  (void)info;
  const char* name = type == kCGEventKeyDown ? "down" : type == kCGEventKeyUp ? "up" : type == kCGEventFlagsChanged ? "flags" : NULL;
  if (name) {
    printf("{\"type\": \"%s\", \"code\": %lld, \"flags\": %llu}\n", name,
           (long long)CGEventGetIntegerValueField(e, kCGKeyboardEventKeycode), (unsigned long long)CGEventGetFlags(e));
    fflush(stdout);
  }
  return e;
}

int main(int argc, char** argv) {
  const double seconds = (argc > 1 ? atof(argv[1]) : 2000) / 1000;
  const CGEventMask mask = CGEventMaskBit(kCGEventKeyDown) | CGEventMaskBit(kCGEventKeyUp) | CGEventMaskBit(kCGEventFlagsChanged);
  CFMachPortRef tap = CGEventTapCreate(kCGSessionEventTap, kCGTailAppendEventTap, kCGEventTapOptionListenOnly, mask, seen, NULL);
  if (!tap) {
    fprintf(stderr, "no event tap (Input Monitoring)\n");
    return 2;
  }
  CFRunLoopAddSource(CFRunLoopGetCurrent(), CFMachPortCreateRunLoopSource(NULL, tap, 0), kCFRunLoopCommonModes);
  CGEventTapEnable(tap, true);
  printf("listening\n");
  fflush(stdout);
  CFRunLoopRunInMode(kCFRunLoopDefaultMode, seconds, false);
  return 0;
}
