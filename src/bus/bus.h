// Control state shared by the MCP side and the dashboard: the pause and stop
// switches and the bounded action log. Safe to call from any thread; every
// function takes the module's one lock for itself and never holds it while
// calling another function of this module.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirevo::bus {

struct ActionRecord {
  double t = 0;        // wall clock, seconds since the Unix epoch
  std::string kind;    // "system", "screenshot", "move", "click", ...
  std::string detail;  // human-readable, written by whoever logs
};

struct StateSnapshot {
  bool paused = false;
  bool stopped = false;
  std::vector<ActionRecord> actions;  // oldest first, at most kCapacity
};

inline constexpr std::size_t kCapacity = 300;

inline constexpr std::string_view kStopReason =
    "정지됨 — 사용자가 대시보드에서 [정지]를 눌렀습니다.";
inline constexpr std::string_view kPauseReason =
    "일시정지됨 — 사용자가 감시 중 [일시정지]했습니다. [재개] 후 다시 시도하세요.";

// (blocked, reason). Stop outranks pause; not blocked gives "".
std::pair<bool, std::string> is_blocked();
// The stop switch alone: actions already in flight poll it between steps.
bool is_stopped();
// Each call logs a "system" entry, also when the switch already had the value.
void set_paused(bool value);
// The same with the entry's own detail, for a pause the program itself
// makes ("일시정지 (사람이 마우스를 움직임)").
void set_paused(bool value, std::string_view detail);
void set_stopped(bool value);
void log_action(std::string_view kind, std::string_view detail);
StateSnapshot get_state();

// Back to the start state (switches off, empty log). For tests only.
void reset();

}  // namespace mirevo::bus
