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
Action* _current = nullptr;                   // control thread only
}  // namespace

Action::Action(std::string_view kind, std::string detail)
    : kind_(kind), detail_(std::move(detail)), outer_(_current) {
  _current = this;
}

Action::~Action() { _current = outer_; }

void Action::done() { bus::log_action(kind_, detail_); }

void Action::cut_short(std::string_view why) {
  if (!sent_) return;
  std::string detail = detail_;
  if (cut_detail_) {
    try {
      detail = cut_detail_();
    } catch (...) {
      // The usual detail then; the entry matters more than its wording.
    }
  }
  detail += " ⛔ 중단됨: ";
  detail += why;
  if (!stage_.empty()) detail += " (" + stage_ + ")";
  bus::log_action(kind_, detail);
}

void _sent() {
  if (_current) _current->sent_ = true;
}

std::string _cut_reason(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const ControlBlocked& b) {
    // Mid-action only the stop switch and a takeover (which pauses) block.
    return b.reason() == bus::kStopReason ? "정지" : "사람이 넘겨받아 일시정지";
  } catch (const Halted&) {
    return "요청 취소 또는 종료";
  } catch (const std::exception& f) {
    return std::string("오류: ") + f.what();
  } catch (...) {
    return "오류";
  }
}

void set_progress(std::function<void(double, double)> report) { _report = std::move(report); }

void _progress(double done, double total) {
  if (_report) _report(done, total);
}

void request_halt() { _halt = true; }
void clear_halt() { _halt = false; }

}  // namespace mirevo::control
