#include "control/guard.h"

#include "bus/bus.h"

namespace mirevo::control {

void _guard() {
  auto [blocked, reason] = bus::is_blocked();
  if (blocked) throw ControlBlocked(reason);
}

void _check_stop() {
  if (bus::is_stopped()) throw ControlBlocked(std::string(bus::kStopReason));
}

}  // namespace mirevo::control
