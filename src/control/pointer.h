// Pointer and wheel actions in image coordinates. The control thread only. Each
// passes _guard first, logs once all its input was sent (or, ended early
// after input went out, an entry marked as cut short: guard.h's Action), and
// throws ControlBlocked (blocked, or stopped while under way) or
// platform::Error.
#pragma once

#include <string>

#include "platform/coords.h"
#include "control/guard.h"

namespace mirevo::control {

inline constexpr double _MOVE_DUR = 0.12;  // seconds, every pointer move
inline constexpr double _DRAG_DUR = 0.3;   // seconds, travel with a held button

Ok move_mouse(ImagePoint p);
Ok click(ImagePoint p, const std::string& button = "left");
Ok double_click(ImagePoint p);
Ok right_click(ImagePoint p);
Ok drag(ImagePoint from, ImagePoint to, const std::string& button = "left");
Ok scroll(long long amount);

}  // namespace mirevo::control
