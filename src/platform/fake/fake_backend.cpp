#include <cmath>
#include <iterator>
#include <utility>

#include "platform/fake/fake.h"

namespace mirevo::fake {

void Backend::check_input() const {
  if (!input_failure_.empty()) throw platform::Error(input_failure_);
}

void Backend::record(Event e) {
  e.t = clock_;
  events_.push_back(e);
  if (hook_) hook_(events_.back());
}

platform::Capture Backend::capture() {
  ++captures_;
  if (!capture_failure_.first.empty()) throw platform::Error(capture_failure_.first, capture_failure_.second);
  platform::Capture c;
  c.width = pw_;
  c.height = ph_;
  c.stride = 4 * pw_;
  c.pixels.assign(static_cast<std::size_t>(c.stride) * ph_, 0x80);
  if (pixel_) {
    for (int y = 0; y < ph_; ++y)
      for (int x = 0; x < pw_; ++x) {
        const std::uint32_t v = pixel_(x, y);
        std::uint8_t* p = &c.pixels[static_cast<std::size_t>(y) * c.stride + 4 * x];
        p[0] = v & 0xff, p[1] = (v >> 8) & 0xff, p[2] = (v >> 16) & 0xff, p[3] = 0xff;
      }
  }
  return c;
}

platform::DisplayInfo Backend::display() {
  ++size_queries_;
  if (!size_failure_.empty()) throw platform::Error(size_failure_);
  return {{pw_, ph_}, {lw_, lh_}, lw_ ? static_cast<double>(pw_) / lw_ : 1.0};
}

void Backend::place(LogicalPoint p) {
  // Places at the same moment: the later one is where the pointer is.
  while (!placed_.empty() && placed_.back().first >= clock_) placed_.pop_back();
  placed_.emplace_back(clock_, p);
}

LogicalPoint Backend::pointer_at(double t) const {
  // The last place put at or before t, and what the hand did since.
  auto it = placed_.end();
  while (it != placed_.begin() && std::prev(it)->first > t) --it;
  if (it == placed_.begin()) return placed_.front().second;
  const auto& [since, at] = *std::prev(it);
  if (!hand_) return at;
  const LogicalPos now = hand_at(t), then = hand_at(since);
  return {static_cast<int>(std::lround(at.x + now.x - then.x)), static_cast<int>(std::lround(at.y + now.y - then.y))};
}

platform::Hands Backend::hands() {
  platform::Hands h;
  h.holding = foreign_held_;
  h.scrolled = std::exchange(hand_scrolled_, false);
  if (tell_hands_) {
    const LogicalPos now = hand_at(clock_), then = hand_at(hands_told_);
    h.moved = LogicalPos{now.x - then.x, now.y - then.y};
    hands_told_ = clock_;
  }
  return h;
}

void Backend::move_pointer(LogicalPos to) {
  check_input();
  place({static_cast<int>(std::lround(to.x)), static_cast<int>(std::lround(to.y))});
  Event e{Event::Kind::Warp};
  e.x = to.x, e.y = to.y;
  for (const auto& h : held_) e.dragging = e.dragging || h.first == 0;
  record(e);
}

void Backend::button(platform::Button b, bool down) {
  check_input();
  const auto id = std::make_pair(0, static_cast<std::uint32_t>(b));
  down ? (void)held_.insert(id) : (void)held_.erase(id);
  Event e{Event::Kind::Button};
  e.button = b, e.down = down;
  record(e);
}

void Backend::click(platform::Button b, int count) {
  check_input();
  Event e{Event::Kind::Click};
  e.button = b, e.count = count;
  record(e);
}

void Backend::wheel(int notches) {
  check_input();
  Event e{Event::Kind::Wheel};
  e.notches = notches;
  record(e);
}

void Backend::key(platform::Key key, bool down) {
  check_input();
  const auto id = std::make_pair(1 + static_cast<int>(key.kind), key.code);
  down ? (void)held_.insert(id) : (void)held_.erase(id);
  Event e{Event::Kind::Key};
  e.key = key, e.down = down;
  record(e);
}

bool Backend::can_type(char32_t ch) { return untypable_.find(ch) == std::u32string::npos; }

void Backend::type_character(char32_t ch) {
  check_input();
  if (!can_type(ch)) throw platform::Error("cannot type that");
  Event e{Event::Kind::Char};
  e.ch = ch;
  record(e);
}

void Backend::release_all() {
  held_.clear();
  record(Event{Event::Kind::ReleaseAll});
}

void Backend::shutdown() {
  held_.clear();
  shut_down_ = true;
}

}  // namespace mirevo::fake
