// Captures for "/screen.png". A capture and its encoding take tens of
// milliseconds; on the event loop they would hold up every other request,
// the switches included. So they run on one worker thread, one at a time.
// Requests that arrive while a capture runs wait for the next one and then
// all share it: every frame served was taken after its request arrived,
// however many clients poll there is never more than one capture in flight
// or queued, and the frame exists once however many responses send it.
//
// The live view ("/screen.png?after=<id>") costs next to nothing on a still
// screen: while a page waits, the worker asks its frame stream every
// kLiveTick whether anything changed (a question to the display, no
// capture), and encodes only when something did. A page whose frame is
// older than the newest is answered at once; one that waited kLiveLongest
// gets a full capture checked against the last frame anyway, so a change the
// display failed to report cannot freeze the view.
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dashboard/service.h"

namespace mirevo::dashboard {
namespace {

// Frames held by responses still going out, at most this many: a client
// that requests and never reads holds its frame (a few megabytes) only until
// a newer frame needs the room, and then loses its connection.
constexpr std::size_t kMaxFrames = 4;
std::deque<std::weak_ptr<const std::string>> _frames;  // oldest first; loop thread only

// Makes room for one more frame by closing the sessions that hold the oldest.
void make_room() {
  for (;;) {
    while (!_frames.empty() && _frames.front().expired()) _frames.pop_front();
    std::size_t alive = 0;
    for (const auto& f : _frames) alive += !f.expired();
    if (alive < kMaxFrames) return;
    const FramePtr oldest = _frames.front().lock();
    _frames.pop_front();
    for (const auto& w : _svc->sessions)
      if (auto s = w.lock(); s && s->sending == oldest) close_session(s);
  }
}

struct Waiter {
  SessionPtr session;
  Request req;
};
std::vector<Waiter> _waiting;  // loop thread only
bool _capturing = false;       // loop thread only

void start_capture() {
  _capturing = true;
  auto batch = std::make_shared<std::vector<Waiter>>(std::move(_waiting));
  _waiting.clear();
  asio::post(_svc->capturer, [batch] {
    FramePtr frame;
    try {
      frame = std::make_shared<const std::string>(_svc->site.capture_png());
    } catch (...) {
      // Answered with 500 below; the next request tries again.
    }
    asio::post(_svc->loop, [batch, frame] {
      if (frame) {
        make_room();
        _frames.push_back(frame);
      }
      for (auto& w : *batch) {
        if (frame)
          send_frame(w.session, w.req, frame);
        else
          send(w.session, error_response(w.req, http::status::internal_server_error));
      }
      _capturing = false;
      if (!_waiting.empty()) start_capture();
    });
  });
}

// ---- The live view; loop thread only.

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr auto kLiveTick = 33ms;
constexpr auto kLiveLongest = 2s;

struct LiveWaiter {
  SessionPtr session;
  Request req;
  std::uint64_t after;
  Clock::time_point deadline;
};
std::vector<LiveWaiter> _live_waiting;
FramePtr _live;  // the newest frame, numbered _live_id
// Ids go on from the start time, so a page that outlives a restart of the
// program never takes a new frame for the one it shows.
std::uint64_t _live_id = static_cast<std::uint64_t>(
    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
bool _live_busy = false;
bool _live_ticking = false;

void live_check();

void live_tick() {
  if (_live_ticking || _live_waiting.empty()) return;
  _live_ticking = true;
  static auto* timer = new asio::steady_timer(_svc->loop);  // lives as long as the service
  timer->expires_after(kLiveTick);
  timer->async_wait([](const boost::system::error_code&) {
    _live_ticking = false;
    live_check();
  });
}

// Answers every waiter for which the newest frame is news; with `overdue`,
// also those whose longest wait began before `overdue`.
void live_answer(std::optional<Clock::time_point> overdue) {
  std::vector<LiveWaiter> still;
  for (auto& w : _live_waiting) {
    if (_live && (w.after != _live_id || (overdue && w.deadline <= *overdue)))
      send_frame(w.session, w.req, _live, _live_id);
    else
      still.push_back(std::move(w));
  }
  _live_waiting = std::move(still);
}

void live_check() {
  if (_live_busy || _live_waiting.empty()) return;
  _live_busy = true;
  const Clock::time_point now = Clock::now();
  bool full = !_live;
  for (const auto& w : _live_waiting) full = full || w.deadline <= now;
  asio::post(_svc->capturer, [full, now] {
    std::optional<std::string> png;
    bool failed = false;
    try {
      png = _svc->site.live_png(full);
    } catch (...) {
      failed = true;  // answered with 500; the next request tries again
    }
    auto frame = png ? std::make_shared<const std::string>(std::move(*png)) : nullptr;
    asio::post(_svc->loop, [frame, failed, full, now] {
      _live_busy = false;
      if (failed) {
        for (auto& w : _live_waiting) send(w.session, error_response(w.req, http::status::internal_server_error));
        _live_waiting.clear();
        return;
      }
      if (frame) {
        make_room();
        _frames.push_back(frame);
        _live = frame;
        ++_live_id;
      }
      live_answer(full ? std::optional(now) : std::nullopt);
      live_tick();
    });
  });
}

}  // namespace

void queue_capture(const SessionPtr& s, Request req) {
  _waiting.push_back({s, std::move(req)});
  if (!_capturing) start_capture();
}

void queue_live(const SessionPtr& s, Request req, std::uint64_t after) {
  _live_waiting.push_back({s, std::move(req), after, Clock::now() + kLiveLongest});
  // Asked at once: the screen may have changed since the page's frame.
  live_check();
}

}  // namespace mirevo::dashboard
