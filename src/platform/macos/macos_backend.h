// The macOS backend, for the factory to make.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace mirevo::platform::macos {

std::unique_ptr<Backend> make_backend();

// The guardian's own event source (macos_guardian.mm).
std::unique_ptr<guardian::Desk> guardian_desk();

}  // namespace mirevo::platform::macos
