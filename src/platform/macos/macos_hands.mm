#import <ApplicationServices/ApplicationServices.h>
#import <CoreGraphics/CoreGraphics.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/macos/macos_hands.h"
#include "platform/macos/macos_threads.h"

namespace mirevo::platform::macos {

bool PersonTap::running() {
  std::unique_lock lock(lock_);
  if (state_ == State::Running) return true;
  const double now = now_seconds();
  if (state_ == State::Starting || now - tried_at_ < 5.0) return false;
  tried_at_ = now;
  state_ = State::Starting;
  lock.unlock();
  std::thread([this] { run(); }).detach();
  lock.lock();
  started_.wait_for(lock, std::chrono::seconds(1), [this] { return state_ != State::Starting; });
  return state_ == State::Running;
}

Hands PersonTap::take() {
  Hands h;
  if (!running()) return h;
  std::lock_guard lock(lock_);
  const HandsAccount::Taken t = account_.take(
      [](std::int64_t code) {
        return CGEventSourceKeyState(kCGEventSourceStateHIDSystemState, static_cast<CGKeyCode>(code));
      },
      [](int bit) {
        const CGMouseButton button = bit == 1 ? kCGMouseButtonLeft : bit == 2 ? kCGMouseButtonRight : kCGMouseButtonCenter;
        return CGEventSourceButtonState(kCGEventSourceStateHIDSystemState, button);
      });
  h.moved = LogicalPos{t.dx, t.dy};
  h.holding = t.holding;
  h.scrolled = t.scrolled;
  return h;
}

void PersonTap::run() {
  // Without Input Monitoring a tap that asks for keys fails whole, or has
  // the system ask the person in the middle of an action: keys are asked
  // for only with it, and its absence is said once.
  const TapPlan plan = tap_plan(CGPreflightListenEventAccess());
  if (!plan.note.empty()) {
    static std::once_flag told;
    std::call_once(told, [&] {
      std::fprintf(stderr, "%s\n", plan.note.c_str());
      std::fflush(stderr);
    });
  }
  CGEventMask mask =
      CGEventMaskBit(kCGEventMouseMoved) | CGEventMaskBit(kCGEventLeftMouseDragged) |
      CGEventMaskBit(kCGEventRightMouseDragged) | CGEventMaskBit(kCGEventOtherMouseDragged) |
      CGEventMaskBit(kCGEventLeftMouseDown) | CGEventMaskBit(kCGEventLeftMouseUp) |
      CGEventMaskBit(kCGEventRightMouseDown) | CGEventMaskBit(kCGEventRightMouseUp) |
      CGEventMaskBit(kCGEventOtherMouseDown) | CGEventMaskBit(kCGEventOtherMouseUp) |
      CGEventMaskBit(kCGEventScrollWheel);
  if (plan.keys)
    mask |= CGEventMaskBit(kCGEventKeyDown) | CGEventMaskBit(kCGEventKeyUp) | CGEventMaskBit(kCGEventFlagsChanged);
  CFMachPortRef port = CGEventTapCreate(kCGSessionEventTap, kCGTailAppendEventTap, kCGEventTapOptionListenOnly, mask,
                                        &PersonTap::on_event, this);
  CFRunLoopSourceRef source = port ? CFMachPortCreateRunLoopSource(kCFAllocatorDefault, port, 0) : nullptr;
  {
    std::lock_guard lock(lock_);
    port_ = port;
    state_ = source ? State::Running : State::Off;
  }
  started_.notify_all();
  if (!source) {
    if (port) CFRelease(port);
    return;
  }
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopCommonModes);
  CGEventTapEnable(port, true);
  CFRunLoopRun();  // for the life of the process
}

CGEventRef PersonTap::on_event(CGEventTapProxy, CGEventType type, CGEventRef e, void* info) {
  auto* self = static_cast<PersonTap*>(info);
  std::lock_guard lock(self->lock_);
  // The system switches a tap off that it finds slow; it is only listening.
  if (type == kCGEventTapDisabledByTimeout || type == kCGEventTapDisabledByUserInput) {
    if (self->port_) CGEventTapEnable(self->port_, true);
    return e;
  }
  if (CGEventGetIntegerValueField(e, kCGEventSourceUserData) == kOurEvents) return e;
  HandsAccount& hands = self->account_;
  switch (type) {
    case kCGEventMouseMoved:
    case kCGEventLeftMouseDragged:
    case kCGEventRightMouseDragged:
    case kCGEventOtherMouseDragged:
      // As doubles: a trackpad's slow motion comes a fraction of a point
      // at a time, which the integer reading truncates to nothing.
      hands.moved(CGEventGetDoubleValueField(e, kCGMouseEventDeltaX), CGEventGetDoubleValueField(e, kCGMouseEventDeltaY));
      break;
    case kCGEventScrollWheel:
      hands.scrolled(CGEventGetDoubleValueField(e, kCGScrollWheelEventFixedPtDeltaAxis1),
                     CGEventGetDoubleValueField(e, kCGScrollWheelEventFixedPtDeltaAxis2),
                     CGEventGetIntegerValueField(e, kCGScrollWheelEventMomentumPhase) != 0);
      break;
    case kCGEventLeftMouseDown: hands.button(1, true); break;
    case kCGEventLeftMouseUp: hands.button(1, false); break;
    case kCGEventRightMouseDown: hands.button(2, true); break;
    case kCGEventRightMouseUp: hands.button(2, false); break;
    case kCGEventOtherMouseDown: hands.button(4, true); break;
    case kCGEventOtherMouseUp: hands.button(4, false); break;
    case kCGEventKeyDown: hands.key(CGEventGetIntegerValueField(e, kCGKeyboardEventKeycode), true); break;
    case kCGEventKeyUp: hands.key(CGEventGetIntegerValueField(e, kCGKeyboardEventKeycode), false); break;
    case kCGEventFlagsChanged: hands.modifier(CGEventGetIntegerValueField(e, kCGKeyboardEventKeycode)); break;
    default: break;
  }
  return e;
}

}  // namespace mirevo::platform::macos
