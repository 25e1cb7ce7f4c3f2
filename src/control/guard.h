// The block check every control action passes first, and the checks that
// halt an action already under way.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/coords.h"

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

// The log entry of the action under way (the control thread; one at a
// time). An action that runs to its end logs its usual entry. One that ends
// early (the stop switch, the person taking over, a halt, a failure) after
// some of its input already went out logs that entry too, marked as cut
// short with why and how far it came, so the person sees everything that
// happened to the desktop:
//   left (683,426) ⛔ 중단됨: 정지 (클릭 전)
// An action that ends before any input went out logs nothing: the desktop
// saw nothing of it.
class Action {
 public:
  Action(std::string_view kind, std::string detail);
  ~Action();
  Action(const Action&) = delete;
  Action& operator=(const Action&) = delete;

  // How far the action has come, in words for the person ("클릭 전").
  void at(std::string stage) { stage_ = std::move(stage); }
  // The detail of an entry cut short where it is not the usual one (typing
  // shows what was typed so far); asked only when cut short.
  void cut_detail(std::function<std::string()> detail) { cut_detail_ = std::move(detail); }
  bool sent() const { return sent_; }

  void done();                    // the usual entry
  void cut_short(std::string_view why);  // the marked one, if input went out

 private:
  friend void _sent();
  std::string kind_, detail_, stage_;
  std::function<std::string()> cut_detail_;
  bool sent_ = false;
  Action* outer_ = nullptr;
};

// Input of the action under way reached the desktop (after each input call
// that returned).
void _sent();

// Why an action ended early, as its cut-short entry says it.
std::string _cut_reason(std::exception_ptr e);

// Runs an action's body under its entry: the usual entry when the body
// returns, the cut-short one when it throws (the failure travels on).
template <class Body>
Ok _act(std::string_view kind, std::string detail, Body&& body) {
  Action a(kind, std::move(detail));
  try {
    body(a);
  } catch (...) {
    a.cut_short(_cut_reason(std::current_exception()));
    throw;
  }
  a.done();
  return {};
}

// Called between the steps of an action (each travel step, between typed
// characters, between the keys of a combination, between the clipboard
// steps), so an action already under way stops there:
//   - stop switch on: ControlBlocked with the stop reason (pause does not
//     interrupt: an action reads the pause switch once, at its start);
//   - halt requested: Halted;
//   - the person took over: the pause switch goes on (with a "system" entry
//     saying why) and ControlBlocked carries the pause reason. The person
//     holds a key or button this process did not press, or the person's
//     hand has moved the pointer 3 or more points on either axis over the
//     action so far: its moves between our steps, added up with their
//     signs (the platform's own account where it has one, else the
//     pointer's place against the places we put it lately). A report of one
//     of our places counts as a late one of ours only while it may still
//     lag behind our moves: shortly after the pointer left that place, and
//     never once a report showed a later place of ours.
void _check_stop();

// After the action asked the platform to put the pointer at `to`; `before`:
// where the pointer was right before that move, where the platform looked
// in the same breath (Backend::look_and_move_pointer). What the hand did up
// to the move counts from that look; when it makes the person's drift a
// takeover, ControlBlocked as in _check_stop.
void _pointer_placed(LogicalPos to, std::optional<LogicalPoint> before = std::nullopt);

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
