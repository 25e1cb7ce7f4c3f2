#include "control/guard.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "bus/bus.h"
#include "control/backend.h"
#include "control/geometry.h"

namespace mirevo::control {
namespace {

// The person's hand is taken to be on the mouse once what it moved the
// pointer over the running action adds up to this many points on either
// axis. The moves are added with their signs: a slow steady hand gets there
// in a few steps however small each one is, while the jitter of a still
// hand goes back and forth and adds up to no more than its own size, a
// point or two.
constexpr double _TAKEOVER = 3;

// Places we put the pointer lately, for telling reports that lag behind our
// moves (where input is posted asynchronously, or the pointer is learnt
// from a stream) from the person's hand.
constexpr std::size_t _RECENT = 64;

// A report shows one of our places only as long as it could still be on its
// way: until this long after the pointer left that place. Reports come in
// the order of our moves, so one that showed a place rules out every place
// before it. What lands on a place we left longer ago, or before the place
// a report already showed, is the hand, however near our path it lands.
constexpr double _LAG = 0.3;

std::atomic<bool> _halt{false};

// The takeover check's state; the control thread only. Each place keeps
// the person's offset from it as last seen: the hand's motion while the
// pointer rested there, until our next move put it elsewhere (and so
// undid what the hand had done). A lagging report belongs to the place it
// shows, so each stretch counts once, however many reports show it.
struct Place {
  LogicalPoint at;
  LogicalPos offset;
  std::uint64_t number = 0;  // in the order we put them, from 1
  double left = 0;           // when the next place was put (monotonic seconds)
};
struct Watch {
  unsigned long attachment = 0;  // the backend the places are on
  bool armed = false;            // between an action's _guard and its end
  std::array<Place, _RECENT> places{};
  std::size_t count = 0, next = 0;
  std::uint64_t numbered = 0;  // the newest place's number
  std::uint64_t shown = 0;     // the newest place a report has shown
  LogicalPos told{};     // the platform's own account of the hand (hands().moved)
  bool telling = false;  // whether the platform gives that account
};
Watch _watch;

Place& _newest() { return _watch.places[(_watch.next + _RECENT - 1) % _RECENT]; }

void _remember(LogicalPoint p) {
  const double now = backend().monotonic_seconds();
  if (_watch.count > 0) _newest().left = now;
  _watch.places[_watch.next] = {p, {}, ++_watch.numbered, 0};
  _watch.next = (_watch.next + 1) % _RECENT;
  _watch.count = std::min(_watch.count + 1, _RECENT);
}

// Whether a report made at `now` may show place p: the newest always (the
// pointer rests there); an older one only while a report of it may still
// be on its way, and not once a report showed a later place.
bool _may_show(const Place& p, double now) {
  if (p.number == _watch.numbered) return true;
  return p.number >= _watch.shown && now - p.left <= _LAG;
}

LogicalPoint _round(LogicalPos p) {
  auto r = [](double v) { return static_cast<int>(std::lround(std::clamp(v, -1e9, 1e9))); };
  return {r(p.x), r(p.y)};
}

// A report this close to where we last put the pointer (either axis) is
// that place and the hand's offset from it, whatever other place lies
// nearer: places along a slow travel, or of an earlier action, lie a point
// or two apart, and the jitter of a still hand must not hop between them.
constexpr int _NEAR = 2;

LogicalPos _offset(const Place& p, LogicalPoint now) {
  return {static_cast<double>(static_cast<long long>(now.x) - p.at.x),
          static_cast<double>(static_cast<long long>(now.y) - p.at.y)};
}

bool _close(LogicalPos off) { return std::abs(off.x) <= _NEAR && std::abs(off.y) <= _NEAR; }

// The place of ours a report of `now` shows: where we last put the pointer
// when it is close, else the nearest place a report may still show.
Place& _shown_place(LogicalPoint now) {
  Place& last = _newest();
  if (_close(_offset(last, now))) return last;
  const double t = backend().monotonic_seconds();
  Place* nearest = &last;
  double best = -1;
  // Newest first, so a tie goes to where we last put it.
  for (std::size_t k = 0; k < _watch.count; ++k) {
    Place& p = _watch.places[(_watch.next + _RECENT - 1 - k) % _RECENT];
    if (!_may_show(p, t)) continue;
    const LogicalPos off = _offset(p, now);
    const double d = off.x * off.x + off.y * off.y;
    if (best < 0 || d < best) best = d, nearest = &p;
    if (d == 0) break;
  }
  return *nearest;
}

// Notes `now` as the person's offset from the place of ours it shows and
// returns the person's drift over the action: the offsets added up with
// their signs.
LogicalPos _drift(LogicalPoint now) {
  if (_watch.count == 0) return {};
  Place& shown = _shown_place(now);
  shown.offset = _offset(shown, now);
  if (_close(shown.offset)) _watch.shown = std::max(_watch.shown, shown.number);
  LogicalPos sum{};
  for (std::size_t k = 0; k < _watch.count; ++k) {
    sum.x += _watch.places[k].offset.x;
    sum.y += _watch.places[k].offset.y;
  }
  return sum;
}

// Between an action's _guard and its end, on the backend it began on.
bool _watching() { return _watch.armed && _watch.attachment == attachments(); }

bool _far(LogicalPos d) { return std::abs(d.x) >= _TAKEOVER || std::abs(d.y) >= _TAKEOVER; }

[[noreturn]] void _take_over(const char* what) {
  _watch.armed = false;
  bus::set_paused(true, what);
  throw ControlBlocked(std::string(bus::kPauseReason));
}

}  // namespace

void _guard() {
  auto [blocked, reason] = bus::is_blocked();
  if (blocked) throw ControlBlocked(reason);
  platform::Backend& b = backend();
  // Places on another backend (and its clock) say nothing of this one.
  if (_watch.attachment != attachments()) _watch = Watch{attachments()};
  // What the hand did before this action is not this action's business:
  // where the pointer is now is where the action starts, unless the report
  // shows one of our places, a late one included (the pointer is then ours
  // and on its way to the newest).
  _watch.told = {};
  _watch.telling = b.hands().moved.has_value();
  for (Place& p : _watch.places) p.offset = {};
  const LogicalPoint now = b.pointer_position();
  const Place* ours = _watch.count > 0 ? &_shown_place(now) : nullptr;
  if (ours && ours->at.x == now.x && ours->at.y == now.y)
    _watch.shown = std::max(_watch.shown, ours->number);
  else
    _remember(now);
  _watch.armed = true;
}

void _pointer_placed(LogicalPos to, std::optional<LogicalPoint> before) {
  if (!_watching()) return;
  // The last look at the stretch this move ends, and one no move of the
  // hand can slip past before the move undoes it.
  if (before && !_watch.telling && _far(_drift(*before))) _take_over("일시정지 (사람이 마우스를 움직임)");
  const LogicalPoint placed = _round(to);
  _remember(placed);
  // A point off the screen: the platform keeps the pointer on its edge, and
  // where it says the pointer now is is ours. Only then: a report that
  // differs otherwise shows the hand (or, lagging, an older place and what
  // the hand did there), which must count.
  const LogicalSize screen = _geometry().logical;
  if (placed.x < 0 || placed.y < 0 || placed.x >= screen.w || placed.y >= screen.h) {
    const LogicalPoint seen = backend().pointer_position();
    if (seen.x != placed.x || seen.y != placed.y) _remember(seen);
  }
}

void _check_stop() {
  if (bus::is_stopped()) throw ControlBlocked(std::string(bus::kStopReason));
  if (_halt.load()) throw Halted{};
  if (!_watching()) return;
  platform::Backend& b = backend();
  const platform::Hands hands = b.hands();
  _watch.telling = hands.moved.has_value();
  if (hands.holding) _take_over("일시정지 (사람이 키나 버튼을 누르고 있음)");
  if (hands.scrolled) _take_over("일시정지 (사람이 스크롤함)");
  if (hands.moved) {
    // The platform tells the person's motion from ours: no need to guess
    // from the pointer's place.
    _watch.told.x += hands.moved->x;
    _watch.told.y += hands.moved->y;
    if (_far(_watch.told)) _take_over("일시정지 (사람이 마우스를 움직임)");
    return;
  }
  if (_far(_drift(b.pointer_position()))) _take_over("일시정지 (사람이 마우스를 움직임)");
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
