// The macOS backend, for the factory to make.
#pragma once

#include <memory>

#include "control/platform.h"

namespace mirevo::platform::macos {

std::unique_ptr<Backend> make_backend();

}  // namespace mirevo::platform::macos
