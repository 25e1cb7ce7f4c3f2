// The macOS backend's dealings with the system around it: what the person
// must allow, and where.
#pragma once

#include <string>

namespace mirevo::platform::macos {

// What the person must turn on, and where, when the system refuses.
std::string screen_recording_message();
std::string accessibility_message();

}  // namespace mirevo::platform::macos
