// The X11 backend, for a factory to make.
#pragma once

#include <memory>

#include "control/platform.h"

namespace mirevo::platform::x11 {

std::unique_ptr<Backend> make_backend();

}  // namespace mirevo::platform::x11
