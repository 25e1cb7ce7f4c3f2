#import <ApplicationServices/ApplicationServices.h>
#import <Carbon/Carbon.h>
#import <CoreGraphics/CoreGraphics.h>

#include <chrono>
#include <thread>
#include <utility>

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
  h.moved = LogicalPos{dx_, dy_};
  dx_ = dy_ = 0;
  // An up event the tap missed (while the system had it switched off)
  // must not leave a key held for good: the hardware's own state says.
  std::erase_if(keys_, [](int64_t code) {
    return !CGEventSourceKeyState(kCGEventSourceStateHIDSystemState, static_cast<CGKeyCode>(code));
  });
  for (const auto& [bit, button] : {std::pair{1, kCGMouseButtonLeft}, std::pair{2, kCGMouseButtonRight},
                                    std::pair{4, kCGMouseButtonCenter}})
    if ((buttons_ & bit) && !CGEventSourceButtonState(kCGEventSourceStateHIDSystemState, button)) buttons_ &= ~bit;
  h.holding = !keys_.empty() || buttons_ != 0;
  return h;
}

void PersonTap::run() {
  const CGEventMask mask =
      CGEventMaskBit(kCGEventMouseMoved) | CGEventMaskBit(kCGEventLeftMouseDragged) |
      CGEventMaskBit(kCGEventRightMouseDragged) | CGEventMaskBit(kCGEventOtherMouseDragged) |
      CGEventMaskBit(kCGEventLeftMouseDown) | CGEventMaskBit(kCGEventLeftMouseUp) |
      CGEventMaskBit(kCGEventRightMouseDown) | CGEventMaskBit(kCGEventRightMouseUp) |
      CGEventMaskBit(kCGEventOtherMouseDown) | CGEventMaskBit(kCGEventOtherMouseUp) |
      CGEventMaskBit(kCGEventKeyDown) | CGEventMaskBit(kCGEventKeyUp) | CGEventMaskBit(kCGEventFlagsChanged);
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
  switch (type) {
    case kCGEventMouseMoved:
    case kCGEventLeftMouseDragged:
    case kCGEventRightMouseDragged:
    case kCGEventOtherMouseDragged:
      self->dx_ += static_cast<double>(CGEventGetIntegerValueField(e, kCGMouseEventDeltaX));
      self->dy_ += static_cast<double>(CGEventGetIntegerValueField(e, kCGMouseEventDeltaY));
      break;
    case kCGEventLeftMouseDown: self->buttons_ |= 1; break;
    case kCGEventLeftMouseUp: self->buttons_ &= ~1; break;
    case kCGEventRightMouseDown: self->buttons_ |= 2; break;
    case kCGEventRightMouseUp: self->buttons_ &= ~2; break;
    case kCGEventOtherMouseDown: self->buttons_ |= 4; break;
    case kCGEventOtherMouseUp: self->buttons_ &= ~4; break;
    case kCGEventKeyDown: self->keys_.insert(CGEventGetIntegerValueField(e, kCGKeyboardEventKeycode)); break;
    case kCGEventKeyUp: self->keys_.erase(CGEventGetIntegerValueField(e, kCGKeyboardEventKeycode)); break;
    case kCGEventFlagsChanged: {
      // A modifier key went down or up: one event each way. Caps Lock
      // locks rather than being held.
      const int64_t code = CGEventGetIntegerValueField(e, kCGKeyboardEventKeycode);
      if (code == kVK_CapsLock) break;
      if (!self->keys_.erase(code)) self->keys_.insert(code);
      break;
    }
    default: break;
  }
  return e;
}

}  // namespace mirevo::platform::macos
