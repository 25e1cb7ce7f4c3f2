#import <CoreGraphics/CoreGraphics.h>

#include <algorithm>
#include <cmath>

#include "platform/guardian.h"
#include "platform/macos/macos_input.h"
#include "platform/macos/macos_threads.h"

namespace mirevo::platform::macos {

// The plain C++ tables against the SDK's own constants.
static_assert(static_cast<int>(MouseEvent::LeftDown) == kCGEventLeftMouseDown);
static_assert(static_cast<int>(MouseEvent::OtherDragged) == kCGEventOtherMouseDragged);

Poster::Poster() : source_(CGEventSourceCreate(kCGEventSourceStateCombinedSessionState)) {
  // The person's own input is not held back after ours.
  if (source_) CGEventSourceSetLocalEventsSuppressionInterval(source_, 0);
  // Marks every event made from this source as ours.
  if (source_) CGEventSourceSetUserData(source_, kOurEvents);
}

Poster::~Poster() {
  if (source_) CFRelease(source_);
}

void Poster::post(CGEventRef e) {
  if (!e) throw Error("입력 이벤트를 만들 수 없습니다.");
  CGEventPost(kCGHIDEventTap, e);
  CFRelease(e);
}

void Poster::post_with_modifiers(CGEventRef e) {
  if (e) CGEventSetFlags(e, static_cast<CGEventFlags>(modifiers_.flags()));
  post(e);
}

void Poster::post_key(std::uint16_t code, bool down, std::uint64_t flags) {
  if (down) guardian::hold(guardian::Hold::Key, code);
  CGEventRef e = CGEventCreateKeyboardEvent(source_, code, down);
  CGEventSetFlags(e, static_cast<CGEventFlags>(flags));
  post(e);
  if (!down) guardian::let_go(guardian::Hold::Key, code);
}

LogicalPoint Mouse::position() {
  LogicalPoint at;
  pooled([&] {
    CGEventRef e = CGEventCreate(nullptr);
    if (!e) throw Error("포인터 위치를 읽을 수 없습니다.");
    const CGPoint p = CGEventGetLocation(e);
    CFRelease(e);
    at = {static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y))};
  });
  std::lock_guard lock(echo_lock_);
  return echo_.report(at);
}

void Mouse::move(LogicalPos to) {
  const CGPoint at = CGPointMake(to.x, to.y);
  const MouseEvent type = move_event(held_buttons_);
  const Button button = held_buttons_.empty() ? Button::Left : held_buttons_.front();
  CGEventRef e = CGEventCreateMouseEvent(poster_.source(), static_cast<CGEventType>(type), at,
                                         static_cast<CGMouseButton>(cg_button(button)));
  // Some applications read the movement from the deltas alone.
  CGEventSetIntegerValueField(e, kCGMouseEventDeltaX, static_cast<int64_t>(std::lround(at.x - last_.x)));
  CGEventSetIntegerValueField(e, kCGMouseEventDeltaY, static_cast<int64_t>(std::lround(at.y - last_.y)));
  poster_.post_with_modifiers(e);
  last_ = at;
  placed_ = true;
  std::lock_guard lock(echo_lock_);
  echo_.posted({static_cast<int>(std::lround(at.x)), static_cast<int>(std::lround(at.y))});
}

void Mouse::button(Button b, bool down) {
  post_button(b, down, 1);
  if (down) {
    held_buttons_.push_back(b);
  } else {
    std::erase(held_buttons_, b);
  }
}

void Mouse::click(Button b, int count) {
  post_button(b, true, count);
  post_button(b, false, count);
}

void Mouse::wheel(int notches) {
  for (int step : wheel_steps(notches))
    poster_.post_with_modifiers(CGEventCreateScrollWheelEvent2(poster_.source(), kCGScrollEventUnitLine, 1, step, 0, 0));
}

void Mouse::release_buttons() {
  for (auto it = held_buttons_.rbegin(); it != held_buttons_.rend(); ++it) post_button(*it, false, 1);
  held_buttons_.clear();
}

// Button events happen where our last move put the pointer, or where it
// is when we have not moved it.
void Mouse::post_button(Button b, bool down, int state) {
  if (!placed_) {
    const LogicalPoint p = position();
    last_ = CGPointMake(p.x, p.y);
    placed_ = true;
  }
  if (down) guardian::hold(guardian::Hold::Button, cg_button(b));
  CGEventRef e = CGEventCreateMouseEvent(poster_.source(), static_cast<CGEventType>(down ? down_event(b) : up_event(b)),
                                         last_, static_cast<CGMouseButton>(cg_button(b)));
  CGEventSetIntegerValueField(e, kCGMouseEventClickState, state);
  poster_.post_with_modifiers(e);
  if (!down) guardian::let_go(guardian::Hold::Button, cg_button(b));
}

}  // namespace mirevo::platform::macos
