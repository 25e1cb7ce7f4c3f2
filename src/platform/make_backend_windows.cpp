// Windows: one backend, the system's own.
#include "platform/guardian.h"
#include "platform/platform.h"
#include "platform/windows/windows.h"

namespace mirevo::platform {

std::unique_ptr<Backend> make_backend(std::string* why) {
  if (why) *why = "Windows";
  return windows::make_backend();
}

std::unique_ptr<guardian::Desk> make_guardian_desk(const std::string& backend) {
  return backend == "windows" ? windows::guardian_desk() : nullptr;
}

}  // namespace mirevo::platform
