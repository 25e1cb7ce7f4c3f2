#include "platform/windows/hands_account.h"

#include <iterator>

namespace mirevo::platform::windows {

void HandsAccount::pointer(ScreenPixel to, bool ours) {
  // The first move seen with no start to measure from only sets the place.
  if (!ours && last_) {
    dx_ += static_cast<double>(to.x - last_->x);
    dy_ += static_cast<double>(to.y - last_->y);
  }
  last_ = to;
}

void HandsAccount::press(Device device, unsigned id, bool down, bool ours) {
  if (ours) return;
  if (down)
    held_.insert({device, id});
  else
    held_.erase({device, id});
}

HandsAccount::Taken HandsAccount::take(const std::function<bool(Device, unsigned)>& down) {
  Taken t{dx_, dy_, false};
  dx_ = dy_ = 0;
  for (auto it = held_.begin(); it != held_.end();) it = down(it->first, it->second) ? std::next(it) : held_.erase(it);
  t.holding = !held_.empty();
  return t;
}

}  // namespace mirevo::platform::windows
