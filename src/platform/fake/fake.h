// The scripted fake backend of the unit tests: a test makes one, hands it to
// the code under test (control::attach), sets sizes, pointer, capture content
// and failures, and reads back every input event with its time on a virtual
// clock (sleeps advance it at once). Each object starts afresh: 1920x1080
// physical and logical, pointer at (0,0), no failures, clock 0, no events,
// text beyond ASCII pasted through the clipboard commands of this process's
// shell (reading and writing $MIREVO_FAKE_CLIPBOARD).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace mirevo::fake {

struct Event {
  enum class Kind { Warp, Button, Click, Wheel, Key, Char, ReleaseAll } kind;
  double t = 0;                 // virtual clock when the event was sent
  double x = 0, y = 0;          // Warp: logical point as asked
  bool dragging = false;        // Warp: a button was held
  platform::Button button{};    // Button, Click
  bool down = false;            // Button, Key
  int count = 0;                // Click: its number in a series
  int notches = 0;              // Wheel
  platform::Key key{};           // Key
  char32_t ch = 0;              // Char
};

class Backend final : public platform::Backend {
 public:
  void set_physical_size(int w, int h) { pw_ = w, ph_ = h; }
  void set_logical_size(int w, int h) { lw_ = w, lh_ = h; }
  // Someone else puts the pointer there, now.
  void set_pointer(int x, int y) { place({x, y}); }
  // The person's hand on a mouse: how far it has moved the pointer by
  // virtual time t, from where it rested at first. Like a mouse it moves the
  // pointer from wherever it is, so a move of ours overrides what the hand
  // did before it, and only the hand's motion since shows.
  void set_hand(std::function<LogicalPos(double t)> hand) { hand_ = std::move(hand); }
  // Reports of the pointer's place come this late (virtual seconds): a read
  // right after a move may show where the pointer was before it, as where
  // posting is asynchronous (macOS).
  void set_pointer_lag(double seconds) { lag_ = seconds; }
  // Whether hands() tells the hand's motion apart from ours, as an event
  // tap that sees the marks on our events does.
  void tell_hands(bool yes) { tell_hands_ = yes; }
  // A key or button held down by someone else.
  void hold_foreign(bool held) { foreign_held_ = held; }
  // The person scrolls, now: the next hands() tells it, once.
  void scroll_by_hand() { hand_scrolled_ = true; }
  // Pixel (x, y) of every capture is pixel(x, y) as 0xXXRRGGBB; default grey.
  void set_pixels(std::function<std::uint32_t(int x, int y)> pixel) { pixel_ = std::move(pixel); }
  // A non-empty message makes the calls fail with it (of that kind) until
  // cleared.
  void fail_capture(std::string message, platform::ErrorKind kind = platform::ErrorKind::Other) {
    capture_failure_ = {std::move(message), kind};
  }
  void fail_logical_size(std::string message) { size_failure_ = std::move(message); }
  void fail_input(std::string message) { input_failure_ = std::move(message); }
  // Characters can_type refuses.
  void refuse_characters(std::u32string chars) { untypable_ = std::move(chars); }
  // Runs `hook` after each input event is recorded (e.g. to flip the stop
  // switch in the middle of a travel).
  void on_event(std::function<void(const Event&)> hook) { hook_ = std::move(hook); }
  void set_clipboard_argv(std::vector<std::string> read, std::vector<std::string> write) {
    text_.clipboard_read = std::move(read);
    text_.clipboard_write = std::move(write);
  }
  // Whether text beyond ASCII is pasted (default, as on macOS) or typed (X11).
  void set_pastes_text(bool yes) { text_.pastes = yes; }
  // A reconnection to the display, as far as display_epoch() tells.
  void reconnect() { ++epoch_; }

  const std::vector<Event>& events() const { return events_; }
  void clear_events() { events_.clear(); }
  int capture_count() const { return captures_; }
  int logical_size_count() const { return size_queries_; }
  double now() const { return clock_; }
  // Pointer position as the fake holds it now (last warp, rounded, or
  // set_pointer, plus the hand's motion since), without any lag.
  LogicalPoint pointer() const { return pointer_at(clock_); }
  // Keys and buttons currently held down.
  int held_count() const { return static_cast<int>(held_.size()); }
  bool shut_down() const { return shut_down_; }

  // platform::Backend
  std::string name() const override { return "fake"; }
  platform::Capture capture() override;
  platform::DisplayInfo display() override;
  LogicalPoint pointer_position() override { return pointer_at(clock_ - lag_); }
  unsigned long display_epoch() const override { return epoch_; }
  void move_pointer(LogicalPos to) override;
  // Looks as X11 does, in the same breath as the move.
  std::optional<LogicalPoint> look_and_move_pointer(LogicalPos to) override {
    const LogicalPoint before = pointer_position();
    move_pointer(to);
    return before;
  }
  void button(platform::Button b, bool down) override;
  void click(platform::Button b, int count) override;
  void wheel(int notches) override;
  void key(platform::Key key, bool down) override;
  bool can_type(char32_t ch) override;
  void prepare_character(char32_t) override { check_input(); }
  void type_character(char32_t ch) override;
  void release_all() override;
  platform::Hands hands() override;
  platform::TextEntry text_entry() override { return text_; }
  void shutdown() override;
  std::vector<platform::CheckItem> check() override { return {{true, true, "가짜 데스크톱"}}; }
  double monotonic_seconds() override { return clock_; }
  void sleep_seconds(double s) override {
    if (s > 0) clock_ += s;
  }

 private:
  void check_input() const;
  void record(Event e);
  void place(LogicalPoint p);
  LogicalPoint pointer_at(double t) const;
  LogicalPos hand_at(double t) const { return hand_ ? hand_(t) : LogicalPos{}; }

  int pw_ = 1920, ph_ = 1080, lw_ = 1920, lh_ = 1080;
  // Where the pointer was put, and when (by us or set_pointer), oldest first.
  std::vector<std::pair<double, LogicalPoint>> placed_{{0.0, {0, 0}}};
  std::function<LogicalPos(double)> hand_;
  double lag_ = 0;
  bool tell_hands_ = false, foreign_held_ = false, hand_scrolled_ = false;
  double hands_told_ = 0;  // hands() reported the hand's motion up to here
  std::function<std::uint32_t(int, int)> pixel_;
  std::pair<std::string, platform::ErrorKind> capture_failure_{"", platform::ErrorKind::Other};
  std::string size_failure_, input_failure_;
  std::u32string untypable_;
  std::function<void(const Event&)> hook_;
  platform::TextEntry text_{true,
                            {"sh", "-c", "cat \"$MIREVO_FAKE_CLIPBOARD\" 2>/dev/null"},
                            {"sh", "-c", "cat > \"$MIREVO_FAKE_CLIPBOARD\""},
                            {platform::Key::named(platform::NamedKey::ControlL), platform::Key::character(U'v')}};
  std::vector<Event> events_;
  std::set<std::pair<int, std::uint32_t>> held_;  // (0 button | 1 key, id)
  int captures_ = 0, size_queries_ = 0;
  unsigned long epoch_ = 0;
  double clock_ = 0;
  bool shut_down_ = false;
};

}  // namespace mirevo::fake
