// Pointer and wheel actions in image coordinates. Main thread only. Each
// passes _guard first, logs only after all its input was sent, and throws
// ControlBlocked (blocked, or stopped while under way) or platform::Error.
#pragma once

#include <string>

#include "control/guard.h"

namespace mirevo::control {

inline constexpr double _MOVE_DUR = 0.12;  // seconds, every pointer move
inline constexpr double _DRAG_DUR = 0.3;   // seconds, travel with a held button

Ok move_mouse(long long x, long long y);
Ok click(long long x, long long y, const std::string& button = "left");
Ok double_click(long long x, long long y);
Ok right_click(long long x, long long y);
Ok drag(long long x1, long long y1, long long x2, long long y2, const std::string& button = "left");
Ok scroll(long long amount);

}  // namespace mirevo::control
