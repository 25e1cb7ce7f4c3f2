#include "control/backend.h"

#include <atomic>
#include <stdexcept>

#include "control/geometry.h"

namespace mirevo {

namespace control {
namespace {
platform::Backend* _backend = nullptr;
std::atomic<unsigned long> _attachments{0};
}  // namespace

void attach(platform::Backend& backend) {
  _backend = &backend;
  ++_attachments;
  _forget_geometry();
}

unsigned long attachments() { return _attachments.load(); }

platform::Backend& backend() {
  if (!_backend) throw std::logic_error("no platform backend attached");
  return *_backend;
}

}  // namespace control
}  // namespace mirevo
