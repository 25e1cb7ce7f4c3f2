#include "platform/macos/mac_logic_pointer.h"

#include <cstdlib>

namespace mirevo::platform::macos {

std::uint32_t cg_button(Button b) {
  switch (b) {
    case Button::Left: return 0;
    case Button::Right: return 1;
    case Button::Middle: return 2;
  }
  return 0;
}

MouseEvent down_event(Button b) {
  return b == Button::Left ? MouseEvent::LeftDown : b == Button::Right ? MouseEvent::RightDown : MouseEvent::OtherDown;
}

MouseEvent up_event(Button b) {
  return b == Button::Left ? MouseEvent::LeftUp : b == Button::Right ? MouseEvent::RightUp : MouseEvent::OtherUp;
}

MouseEvent move_event(const std::vector<Button>& held) {
  if (held.empty()) return MouseEvent::Moved;
  switch (held.front()) {
    case Button::Left: return MouseEvent::LeftDragged;
    case Button::Right: return MouseEvent::RightDragged;
    case Button::Middle: return MouseEvent::OtherDragged;
  }
  return MouseEvent::Moved;
}

void PointerEcho::remember(LogicalPoint p) {
  if (recent_.size() < kRecent)
    recent_.push_back(p);
  else
    recent_[next_] = p;
  next_ = (next_ + 1) % kRecent;
}

void PointerEcho::posted(LogicalPoint p) {
  // The place the pointer leaves is one a late read may still show.
  if (seen_) remember(*seen_);
  seen_.reset();
  remember(p);
  last_ = p;
}

LogicalPoint PointerEcho::report(LogicalPoint read) {
  for (const LogicalPoint& p : recent_)
    if (std::abs(read.x - p.x) <= 1 && std::abs(read.y - p.y) <= 1) return *last_;
  seen_ = read;
  return read;
}

std::vector<int> wheel_steps(int notches) {
  return std::vector<int>(static_cast<std::size_t>(notches < 0 ? -static_cast<long long>(notches) : notches),
                          notches < 0 ? -1 : 1);
}

}  // namespace mirevo::platform::macos
