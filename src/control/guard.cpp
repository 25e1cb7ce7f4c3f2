#include "control/guard.h"

#include <atomic>
#include <cstdlib>
#include <optional>

#include "bus/bus.h"
#include "control/backend.h"

namespace mirevo::control {
namespace {

// A move of the person's hand this large (in points, either axis) between
// two steps is taken as the person taking over; smaller ones are jitter.
constexpr int _TAKEOVER = 3;

std::atomic<bool> _halt{false};
std::optional<LogicalPoint> _anchor;  // control thread only

LogicalPoint _where() { return backend().pointer_position(); }

}  // namespace

void _guard() {
  auto [blocked, reason] = bus::is_blocked();
  if (blocked) throw ControlBlocked(reason);
  _anchor = _where();
}

void _pointer_placed() { _anchor = _where(); }

void _check_stop() {
  if (bus::is_stopped()) throw ControlBlocked(std::string(bus::kStopReason));
  if (_halt.load()) throw Halted{};
  if (!_anchor) return;
  const LogicalPoint now = _where();
  if (std::abs(now.x - _anchor->x) >= _TAKEOVER || std::abs(now.y - _anchor->y) >= _TAKEOVER) {
    _anchor.reset();
    bus::set_paused(true, "일시정지 (사람이 마우스를 움직임)");
    throw ControlBlocked(std::string(bus::kPauseReason));
  }
}

namespace {
std::function<void(double, double)> _report;  // control thread only
}

void set_progress(std::function<void(double, double)> report) { _report = std::move(report); }

void _progress(double done, double total) {
  if (_report) _report(done, total);
}

void request_halt() { _halt = true; }
void clear_halt() { _halt = false; }

}  // namespace mirevo::control
