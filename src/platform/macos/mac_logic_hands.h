// The macOS backend's takeover watch, in plain C++: the person's own input
// as a listen-only event tap sees it (our events, which carry our mark, are
// left out before they get here), added up between two looks of the
// control layer.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

namespace mirevo::platform::macos {

class HandsAccount {
 public:
  // The person moved the pointer by (dx, dy) points. Fractions count: a
  // slow hand on a trackpad moves a fraction of a point at a time, which
  // adds up to a takeover all the same.
  void moved(double dx, double dy);
  // A button (1 left, 2 right, 4 any other) went down or up.
  void button(int bit, bool down);
  // A key went down or up, by virtual key code.
  void key(std::int64_t code, bool down);
  // A modifier key changed (one event each way, telling no direction).
  // Caps Lock locks rather than being held.
  void modifier(std::int64_t code);
  // A wheel turned or fingers scrolled on a trackpad: the deltas of its
  // axes, and whether it is the momentum the system adds after the fingers
  // left (the person's earlier flick, not their hand now).
  void scrolled(double vertical, double horizontal, bool momentum);

  struct Taken {
    double dx = 0, dy = 0;   // points since the last take
    bool holding = false;    // a key or button of the person's is down
    bool scrolled = false;   // the person scrolled since the last take
  };
  // What the person did since the last take. `key_down` and `button_down`
  // are what the system says of a press now: one whose release the tap
  // missed (the system switches off a tap it finds slow) is let go of.
  Taken take(const std::function<bool(std::int64_t)>& key_down, const std::function<bool(int)>& button_down);

 private:
  double dx_ = 0, dy_ = 0;
  bool scrolled_ = false;
  std::set<std::int64_t> keys_;
  int buttons_ = 0;
};

// What the tap listens to: the pointer, buttons and scrolling always;
// keys only with Input Monitoring, whose absence would otherwise make the
// tap fail whole (or ask the person mid-action). The note, when not empty,
// is said once on standard error.
struct TapPlan {
  bool keys = true;
  std::string note;
};
TapPlan tap_plan(bool listen_allowed);

}  // namespace mirevo::platform::macos
