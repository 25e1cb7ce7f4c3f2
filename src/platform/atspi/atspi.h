// The accessibility elements of the focused window through AT-SPI, the
// desktop accessibility bus of Linux (X11 and GNOME alike): toolkits (GTK,
// Qt, Chromium, LibreOffice, Java through its bridge) publish their widget
// trees there. Qt and Chromium publish only when accessibility is on.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace mirevo::platform::atspi {

// The focused window's elements (the window whose state says it is active;
// without a window manager that marks one, the showing window under
// `pointer`), then those of its application's other showing windows. Boxes
// as the toolkit reports them in screen coordinates. `wayland`: the
// applications are Wayland clients, which know their places only inside
// their own windows: a window smaller than the screen gets a note that its
// boxes may be relative to its corner. `scale`: the caller's logical units
// per application point (GNOME's session counts pixels, its applications
// points of the monitor's scale). Throws Error when the accessibility bus
// cannot be reached. Any thread.
Elements focused_elements(LogicalSize screen, LogicalPoint pointer, std::size_t limit, bool wayland = false,
                          double scale = 1.0);

// What takes the keys in the focused window: its role ("terminal", "text",
// ...; empty when the toolkit marks nothing focused) and whether its text
// can be edited. nullopt when no window on the bus is active. Throws Error
// when the bus cannot be reached.
struct Focus {
  std::string role;
  bool editable = false;
};
std::optional<Focus> focus();

}  // namespace mirevo::platform::atspi
