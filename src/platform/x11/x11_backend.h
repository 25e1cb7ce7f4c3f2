// The X11 backend, for a factory to make.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace mirevo::platform::x11 {

// `wayland_note`: why no Wayland backend could be used, when this is a
// Wayland session; the display errors name it too.
std::unique_ptr<Backend> make_backend(const std::string& wayland_note = "");

// The guardian's own connection to $DISPLAY (x11_guardian.cpp).
std::unique_ptr<guardian::Desk> guardian_desk();

}  // namespace mirevo::platform::x11
