#include "bus/bus.h"

#include <array>
#include <chrono>
#include <mutex>

namespace mirevo::bus {
namespace {

std::mutex _lock;
bool _paused = false;
bool _stopped = false;

// Fixed ring: _head is the oldest record, _count how many are live.
std::array<ActionRecord, kCapacity> _actions;
std::size_t _head = 0;
std::size_t _count = 0;

double wall_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::pair<bool, std::string> is_blocked() {
  std::lock_guard g(_lock);
  if (_stopped) return {true, std::string(kStopReason)};
  if (_paused) return {true, std::string(kPauseReason)};
  return {false, ""};
}

bool is_stopped() {
  std::lock_guard g(_lock);
  return _stopped;
}

void set_paused(bool value) { set_paused(value, value ? "일시정지" : "재개"); }

void set_paused(bool value, std::string_view detail) {
  {
    std::lock_guard g(_lock);
    _paused = value;
  }
  log_action("system", detail);
}

void set_stopped(bool value) {
  {
    std::lock_guard g(_lock);
    _stopped = value;
  }
  log_action("system", value ? "정지(킬 스위치)" : "정지 해제");
}

void log_action(std::string_view kind, std::string_view detail) {
  ActionRecord rec{0, std::string(kind), std::string(detail)};
  std::lock_guard g(_lock);
  rec.t = wall_now();
  if (_count < kCapacity) {
    _actions[(_head + _count) % kCapacity] = std::move(rec);
    ++_count;
  } else {
    _actions[_head] = std::move(rec);
    _head = (_head + 1) % kCapacity;
  }
}

StateSnapshot get_state() {
  StateSnapshot s;
  s.actions.reserve(kCapacity);
  std::lock_guard g(_lock);
  s.paused = _paused;
  s.stopped = _stopped;
  for (std::size_t i = 0; i < _count; ++i) s.actions.push_back(_actions[(_head + i) % kCapacity]);
  return s;
}

void reset() {
  std::lock_guard g(_lock);
  _paused = _stopped = false;
  _head = _count = 0;
}

}  // namespace mirevo::bus
