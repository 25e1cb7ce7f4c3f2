/* Stands in for the person's hands on a Mac, for the end-to-end tests of the
 * takeover watch: posts events that carry no mark of the program's, as a
 * device's do. "scroll": a wheel's notch down, as a line. "creep": a slow
 * hand on a trackpad, 20 moves of 0.4 points each, 10 ms apart (8 points in
 * all, though each move is less than one). */
#include <ApplicationServices/ApplicationServices.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStateHIDSystemState);
  if (strcmp(argv[1], "scroll") == 0) {
    CGEventRef e = CGEventCreateScrollWheelEvent(source, kCGScrollEventUnitLine, 1, -1);
    CGEventPost(kCGHIDEventTap, e);
    CFRelease(e);
  } else if (strcmp(argv[1], "creep") == 0) {
    CGEventRef here = CGEventCreate(NULL);
    CGPoint at = CGEventGetLocation(here);
    CFRelease(here);
    for (int i = 0; i < 20; ++i) {
      at.x += 0.4;
      CGEventRef e = CGEventCreateMouseEvent(source, kCGEventMouseMoved, at, kCGMouseButtonLeft);
      CGEventSetDoubleValueField(e, kCGMouseEventDeltaX, 0.4);
      CGEventSetDoubleValueField(e, kCGMouseEventDeltaY, 0);
      CGEventPost(kCGHIDEventTap, e);
      CFRelease(e);
      usleep(10000);
    }
  } else {
    return 2;
  }
  if (source) CFRelease(source);
  return 0;
}
