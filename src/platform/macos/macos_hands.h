// The takeover watch on a Mac: the person's own input, seen by a
// listen-only event tap on a thread of its own, added up in a HandsAccount
// (mac_logic_hands.h). Objective-C++ only.
#pragma once

#include <CoreGraphics/CoreGraphics.h>

#include <condition_variable>
#include <mutex>

#include "platform/macos/mac_logic.h"
#include "platform/platform.h"

namespace mirevo::platform::macos {

// Events that carry our mark are left out; so the pointer's place, whose
// reports lag behind what we post, is not needed.
class PersonTap {
 public:
  // Starts the tap once; false while the system refuses one (it needs the
  // Accessibility permission; keys need Input Monitoring too, without
  // which it watches the pointer, buttons and scrolling alone).
  bool running();
  Hands take();

 private:
  enum class State { Off, Starting, Running };
  void run();
  static CGEventRef on_event(CGEventTapProxy, CGEventType type, CGEventRef e, void* info);

  std::mutex lock_;
  std::condition_variable started_;
  State state_ = State::Off;
  double tried_at_ = -1e9;
  CFMachPortRef port_ = nullptr;
  HandsAccount account_;
};

}  // namespace mirevo::platform::macos
