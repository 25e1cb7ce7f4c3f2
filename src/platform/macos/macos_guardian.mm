// The guardian's hold on a Mac: an event source of its own, through which it
// posts the key-up and button-up of everything the dead process held down,
// at the pointer's place and with no modifier flag (so the session's modifier
// state ends up clear). It needs the same Accessibility permission as the
// program; without it the system drops the events, and nothing more can be
// done from here.
#import <ApplicationServices/ApplicationServices.h>
#import <CoreGraphics/CoreGraphics.h>

#include "platform/guardian.h"
#include "platform/macos/macos_backend.h"

namespace mirevo::platform::macos {
namespace {

class Desk final : public guardian::Desk {
 public:
  void release(const guardian::Held& held) override {
    CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStateCombinedSessionState);
    CGEventRef here = CGEventCreate(nullptr);
    const CGPoint at = here ? CGEventGetLocation(here) : CGPointMake(0, 0);
    if (here) CFRelease(here);
    for (auto b : held.buttons) {
      // CGMouseButton numbers: 0 left, 1 right, anything else "other".
      const CGEventType up = b == 0 ? kCGEventLeftMouseUp : b == 1 ? kCGEventRightMouseUp : kCGEventOtherMouseUp;
      CGEventRef e = CGEventCreateMouseEvent(source, up, at, static_cast<CGMouseButton>(b));
      if (!e) continue;
      CGEventSetFlags(e, static_cast<CGEventFlags>(0));
      CGEventPost(kCGHIDEventTap, e);
      CFRelease(e);
    }
    for (auto k : held.keys) {
      CGEventRef e = CGEventCreateKeyboardEvent(source, static_cast<CGKeyCode>(k), false);
      if (!e) continue;
      CGEventSetFlags(e, static_cast<CGEventFlags>(0));
      CGEventPost(kCGHIDEventTap, e);
      CFRelease(e);
    }
    if (source) CFRelease(source);
  }
};

}  // namespace

std::unique_ptr<guardian::Desk> guardian_desk() { return std::make_unique<Desk>(); }

}  // namespace mirevo::platform::macos
