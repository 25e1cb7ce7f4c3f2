// What the system must allow this process on a Mac, checked before input
// is posted and told item by item to `mirevo --check`. Objective-C++ only.
#pragma once

#include <functional>
#include <vector>

#include "platform/platform.h"

namespace mirevo::platform::macos {

class Permissions {
 public:
  // Without Accessibility the system drops posted events without a word:
  // never report input it did not take. A yes is kept for a moment; the
  // person is asked once. Throws Error (Permission).
  void require_input();
  // Whether input may be posted now, as far as a look kept for a moment
  // tells; never asks the person.
  bool input_allowed();
  // The display, Screen Recording (the preflight's answer and a capture's)
  // and Accessibility.
  std::vector<CheckItem> check(const std::function<Capture()>& capture);

 private:
  double trusted_at_ = -1e9;  // the control thread
};

}  // namespace mirevo::platform::macos
