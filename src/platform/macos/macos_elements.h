// The accessibility elements of the focused window on macOS, through the
// Accessibility API (AXUIElement): the permission that input needs.
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace mirevo::platform::macos {

// The focused application's focused window, then its other windows; boxes
// in global points (the main display's top left is the origin). Throws
// Error when the system does not answer. Any thread.
Elements focused_elements(LogicalSize screen, std::size_t limit);

}  // namespace mirevo::platform::macos
