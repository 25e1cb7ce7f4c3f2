/* Prints what the Mac's combined session state holds right now, as one JSON
 * line: {"buttons": [<mouse buttons down>], "keys": [<virtual key codes
 * down>], "flags": <Shift, Control, Option and Command flags>}. The Mac end-to-end tests use it to see
 * that nothing stays pressed after the program ends. With "caps", prints
 * instead whether Caps Lock's lock is on in the HID system: 1 or 0. */
#include <ApplicationServices/ApplicationServices.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "caps") == 0) {
    printf("%d\n", (CGEventSourceFlagsState(kCGEventSourceStateHIDSystemState) & kCGEventFlagMaskAlphaShift) ? 1 : 0);
    return 0;
  }
  const CGEventSourceStateID s = kCGEventSourceStateCombinedSessionState;
  printf("{\"buttons\": [");
  int first = 1;
  for (int b = 0; b < 8; ++b) {
    if (CGEventSourceButtonState(s, (CGMouseButton)b)) {
      printf(first ? "%d" : ", %d", b);
      first = 0;
    }
  }
  printf("], \"keys\": [");
  first = 1;
  for (int k = 0; k < 128; ++k) {
    if (CGEventSourceKeyState(s, (CGKeyCode)k)) {
      printf(first ? "%d" : ", %d", k);
      first = 0;
    }
  }
  printf("], \"flags\": %llu}\n", (unsigned long long)(CGEventSourceFlagsState(s) & 0x1E0000ULL));
  return 0;
}
