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

namespace {

class FullCaptures final : public FrameSource {
 public:
  explicit FullCaptures(Backend& b) : backend_(b) {}
  Frame next() override {
    last_ = backend_.capture();
    return {&last_, std::nullopt};
  }

 private:
  Backend& backend_;
  Capture last_;
};

}  // namespace

std::unique_ptr<FrameSource> Backend::frame_source() { return std::make_unique<FullCaptures>(*this); }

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
