#include "control/backend.h"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "control/geometry.h"

namespace mirevo {

namespace platform {

double Backend::monotonic_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void Backend::sleep_seconds(double s) {
  if (!(s > 0)) return;  // also NaN
  // A day is far beyond any wait of the control layer and keeps the
  // conversion to the clock's integer ticks from overflowing.
  std::this_thread::sleep_for(std::chrono::duration<double>(std::fmin(s, 86400.0)));
}

}  // namespace platform

namespace control {
namespace {
platform::Backend* _backend = nullptr;
}

void attach(platform::Backend& backend) {
  _backend = &backend;
  _forget_geometry();
}

platform::Backend& backend() {
  if (!_backend) throw std::logic_error("no platform backend attached");
  return *_backend;
}

}  // namespace control
}  // namespace mirevo
