// Typing and key presses where the keyboard focus is. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "control/guard.h"

namespace mirevo::control {

Ok type_text(const std::string& text);  // UTF-8
Ok press_key(const std::string& keys);  // "cmd+space", " enter ", "ctrl+c"

// The clipboard's text through the platform's clipboard command; absent on any
// failure (no command, time-out after 3 s, output not UTF-8). CR LF and CR
// become LF.
std::optional<std::string> _clip_get();
// New clipboard text through the platform's command; false on any failure.
bool _clip_set(const std::string& text);

}  // namespace mirevo::control
