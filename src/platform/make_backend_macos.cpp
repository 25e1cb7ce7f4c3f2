// macOS: one backend, the Mac's own.
#include "platform/macos/macos_backend.h"
#include "platform/guardian.h"
#include "platform/platform.h"

namespace mirevo::platform {

std::unique_ptr<Backend> make_backend(std::string* why) {
  if (why) *why = "macOS";
  return macos::make_backend();
}

std::unique_ptr<guardian::Desk> make_guardian_desk(const std::string& backend) {
  return backend == "macos" ? macos::guardian_desk() : nullptr;
}

}  // namespace mirevo::platform
