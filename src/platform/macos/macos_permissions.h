// What the system must allow this process on a Mac, checked before input
// is posted and told item by item to `mirevo --check` (mac_logic_system.h).
// Objective-C++ only.
#pragma once

#include <functional>
#include <vector>

#include "platform/platform.h"

namespace mirevo::platform::macos {

class Permissions {
 public:
  // Without Accessibility, or without the grant to post events, the system
  // drops posted events without a word: never report input it did not
  // take. A yes is kept for a moment; the person is asked once for each.
  // Throws Error (Permission). The control thread.
  void require_input();
  // Whether the process is trusted for Accessibility, as a look kept for a
  // moment tells (the takeover watch's tap needs it); never asks.
  bool accessibility();
  // The display, Screen Recording (the preflight's answer and a
  // capture's), Accessibility, posting events, Input Monitoring, and a
  // quarantine on the binary.
  std::vector<CheckItem> check(const std::function<Capture()>& capture);

 private:
  double input_at_ = -1e9;    // when input was last found allowed
  double trusted_at_ = -1e9;  // when Accessibility was last found granted
};

}  // namespace mirevo::platform::macos
