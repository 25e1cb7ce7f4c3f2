// macOS: one backend, the Mac's own.
#include "control/macos/macos_backend.h"
#include "control/platform.h"

namespace mirevo::platform {

std::unique_ptr<Backend> make_backend(std::string* why) {
  if (why) *why = "macOS";
  return macos::make_backend();
}

}  // namespace mirevo::platform
