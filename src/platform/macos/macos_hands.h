// The takeover watch on a Mac: the person's own input, seen by a
// listen-only event tap on a thread of its own. Objective-C++ only.
#pragma once

#include <CoreGraphics/CoreGraphics.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

#include "platform/platform.h"

namespace mirevo::platform::macos {

// Pointer motion added up since it was last taken, and the keys and buttons
// the person holds. Events that carry our mark are left out; so the
// pointer's place, whose reports lag behind what we post, is not needed.
class PersonTap {
 public:
  // Starts the tap once; false while the system refuses one (it needs the
  // Accessibility permission, and Input Monitoring for keys).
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
  double dx_ = 0, dy_ = 0;
  std::set<std::int64_t> keys_;  // the person's, by virtual key code
  int buttons_ = 0;              // the person's: 1 left, 2 right, 4 other
};

}  // namespace mirevo::platform::macos
