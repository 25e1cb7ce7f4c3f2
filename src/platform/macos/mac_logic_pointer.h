// The macOS backend's pointer decisions: buttons, event types, the pointer's
// place while posted moves are still landing, and the wheel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/platform.h"

namespace mirevo::platform::macos {

// CGEventType values.
enum class MouseEvent : std::uint32_t {
  LeftDown = 1,
  LeftUp = 2,
  RightDown = 3,
  RightUp = 4,
  Moved = 5,
  LeftDragged = 6,
  RightDragged = 7,
  OtherDown = 25,
  OtherUp = 26,
  OtherDragged = 27,
};

// CGMouseButton: left 0, right 1, center 2.
std::uint32_t cg_button(Button b);
MouseEvent down_event(Button b);
MouseEvent up_event(Button b);
// A move while buttons are held is a drag of the first one held (apps see
// no drag from plain moves); otherwise a plain move.
MouseEvent move_event(const std::vector<Button>& held);

// Posting is asynchronous: a read of the pointer right after a posted move
// may still show where an earlier move put it, or where it was before our
// first one. A read within a point of such a place (one we posted lately,
// or the last place read before we moved) is our own move still landing,
// and the pointer is where we last put it; a read anywhere else is someone
// else's doing (the person's hand), reported as read.
class PointerEcho {
 public:
  static constexpr std::size_t kRecent = 32;  // a drag's travel is 30 steps
  void posted(LogicalPoint p);
  LogicalPoint report(LogicalPoint read);

 private:
  void remember(LogicalPoint p);
  std::vector<LogicalPoint> recent_;
  std::size_t next_ = 0;
  std::optional<LogicalPoint> last_;       // where we last put it
  std::optional<LogicalPoint> seen_;       // the last read not of ours
};

// One wheel event per notch, one line each: +1 up, -1 down (the system's
// sign is the program's: positive turns up).
std::vector<int> wheel_steps(int notches);

}  // namespace mirevo::platform::macos
