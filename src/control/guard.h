// The block check every control action passes first, and the checks that
// halt an action already under way.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace mirevo::control {

// Control is paused or stopped; carries the reason text for the assistant.
struct ControlBlocked : std::runtime_error {
  explicit ControlBlocked(const std::string& reason) : std::runtime_error(reason) {}
  std::string reason() const { return what(); }
};

// The running action was halted for its caller's sake (the client cancelled
// the request, or the program is ending): nothing is logged and nobody is
// answered. Deliberately no std::exception, so that no "catch every failure"
// turns it into an answer; the session's executor catches it.
struct Halted {};

// Every control action returns this; nobody reads it.
struct Ok {
  bool ok = true;
};

// Throws ControlBlocked with the reason when paused or stopped. Otherwise
// marks where the pointer is, for the takeover check below.
void _guard();

// Called between the steps of an action (each travel step, between typed
// characters, between the keys of a combination, between the clipboard
// steps), so an action already under way stops there:
//   - stop switch on: ControlBlocked with the stop reason (pause does not
//     interrupt: an action reads the pause switch once, at its start);
//   - halt requested: Halted;
//   - the pointer is 3 or more points away from where the action last left
//     it: the person took the mouse. The pause switch goes on (with a
//     "system" entry saying why) and ControlBlocked carries the pause reason.
void _check_stop();

// After the action put the pointer somewhere: that is where it now is.
void _pointer_placed();

// How far the running action has come (characters typed, travel steps):
// actions that take a while report it between their steps to the function
// set here (the control thread; nothing when unset).
void set_progress(std::function<void(double done, double total)> report);
void _progress(double done, double total);

// Any thread: the running action halts at its next _check_stop().
void request_halt();
// The control thread, before each action: no halt pending.
void clear_halt();

}  // namespace mirevo::control
