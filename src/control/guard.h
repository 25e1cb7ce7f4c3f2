// The block check every control action passes first.
#pragma once

#include <stdexcept>
#include <string>

namespace mirevo::control {

// Control is paused or stopped; carries the reason text for the assistant.
struct ControlBlocked : std::runtime_error {
  explicit ControlBlocked(const std::string& reason) : std::runtime_error(reason) {}
  std::string reason() const { return what(); }
};

// Every control action returns this; nobody reads it.
struct Ok {
  bool ok = true;
};

// Throws ControlBlocked with the reason when paused or stopped.
void _guard();

// Throws ControlBlocked with the stop reason when the stop switch is on.
// Long actions (pointer travel, typing) call it between steps, so the kill
// switch also halts an action already under way. Pause does not: an action
// reads the pause switch once, at its start.
void _check_stop();

}  // namespace mirevo::control
