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
#include <algorithm>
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
// newer frames need the room, and then loses its connection. A frame counts
// once however many responses send it.
constexpr std::size_t kMaxFrames = 4;
std::deque<std::weak_ptr<const std::string>> _frames;  // oldest first; loop thread only

// Takes the frames of one round of answers into _frames, first making room
// by closing the sessions that still send the oldest frames of earlier
// rounds. The round's own frames never push each other out: a round that
// answers pages showing many different frames may hold more than kMaxFrames
// for as long as it takes to send them.
void hold(std::vector<FramePtr> round) {
  std::sort(round.begin(), round.end());
  round.erase(std::unique(round.begin(), round.end()), round.end());
  std::erase_if(_frames, [&](const std::weak_ptr<const std::string>& w) {
    const FramePtr f = w.lock();
    return !f || std::binary_search(round.begin(), round.end(), f);
  });
  // Closing a session takes it off the session list, so the sessions to
  // close are gathered first and closed after the walk.
  std::vector<SessionPtr> closing;
  while (!_frames.empty() && _frames.size() + round.size() > kMaxFrames) {
    const FramePtr oldest = _frames.front().lock();
    _frames.pop_front();
    if (!oldest) continue;
    for (const auto& w : _svc->sessions)
      if (auto s = w.lock(); s && s->sending == oldest) closing.push_back(std::move(s));
  }
  for (const auto& s : closing) close_session(s);
  for (auto& f : round) _frames.push_back(std::move(f));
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
      if (frame) hold({frame});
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

// ---- The live view.

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr auto kLiveTick = 33ms;
constexpr auto kLiveLongest = 2s;
// Frames back whose changed rows are remembered: a page a few frames behind
// still gets only the rows that changed since the one it shows.
constexpr std::size_t kLiveHistory = 16;

// The stream's side, on the capture thread only. Ids go on from the start
// time, so a page that outlives a restart of the program never takes a new
// frame for the one it shows.
struct LiveStream {
  std::uint64_t id = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  FramePtr full;  // frame `id`
  int height = 0;
  // For each recent frame, the rows that changed from the one before.
  std::deque<std::pair<std::uint64_t, std::optional<std::vector<RowRange>>>> changes;
};
LiveStream _stream;

// The rows that changed between frame `after` and the newest, as one range;
// nothing when that is unknown.
std::optional<RowRange> changed_since(std::uint64_t after) {
  if (after >= _stream.id || _stream.changes.empty() || after + 1 < _stream.changes.front().first) return std::nullopt;
  RowRange all{_stream.height, 0};
  for (const auto& [id, rows] : _stream.changes) {
    if (id <= after) continue;
    if (!rows) return std::nullopt;
    for (const RowRange& r : *rows) all = {std::min(all.begin, r.begin), std::max(all.end, r.end)};
  }
  if (all.begin >= all.end) return std::nullopt;
  return all;
}

struct LiveAnswer {
  std::uint64_t after;
  FramePtr png;
  FrameTag tag;
};

// Takes the stream's next frame and makes the answer for each frame a
// waiting page shows: the rows changed since then when they are known and
// at most half the screen, the whole frame otherwise. Capture thread.
std::vector<LiveAnswer> live_step(const std::vector<std::uint64_t>& afters, bool full) {
  if (auto f = _svc->site.live.next(full)) {
    ++_stream.id;
    _stream.height = f->height;
    _stream.full = std::make_shared<const std::string>(std::move(f->png));
    _stream.changes.emplace_back(_stream.id, std::move(f->changed));
    if (_stream.changes.size() > kLiveHistory) _stream.changes.pop_front();
  }
  std::vector<LiveAnswer> answers;
  if (!_stream.full) return answers;
  for (const std::uint64_t after : afters) {
    if (after == _stream.id) continue;
    if (const auto rows = changed_since(after); rows && 2 * (rows->end - rows->begin) <= _stream.height) {
      auto part = std::make_shared<const std::string>(_svc->site.live.rows_png(rows->begin, rows->end));
      answers.push_back({after, std::move(part), {_stream.id, rows->begin}});
    } else {
      answers.push_back({after, _stream.full, {_stream.id, std::nullopt}});
    }
  }
  return answers;
}

// The loop's side.
struct LiveWaiter {
  SessionPtr session;
  Request req;
  std::uint64_t after;
  Clock::time_point deadline;
};
std::vector<LiveWaiter> _live_waiting;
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

void live_check() {
  if (_live_busy || _live_waiting.empty()) return;
  _live_busy = true;
  const Clock::time_point now = Clock::now();
  std::vector<std::uint64_t> afters;
  bool full = false;
  for (const auto& w : _live_waiting) {
    if (std::find(afters.begin(), afters.end(), w.after) == afters.end()) afters.push_back(w.after);
    full = full || w.deadline <= now;
  }
  asio::post(_svc->capturer, [afters = std::move(afters), full, now] {
    std::vector<LiveAnswer> answers;
    FramePtr newest;
    std::uint64_t newest_id = 0;
    bool failed = false;
    try {
      answers = live_step(afters, full);
      newest = _stream.full;
      newest_id = _stream.id;
    } catch (...) {
      failed = true;  // answered with 500; the next request tries again
    }
    asio::post(_svc->loop, [answers = std::move(answers), newest, newest_id, failed, full, now] {
      _live_busy = false;
      std::vector<LiveWaiter> still;
      struct Reply {
        LiveWaiter waiter;
        FramePtr png;
        FrameTag tag;
      };
      std::vector<Reply> replies;
      for (auto& w : _live_waiting) {
        if (failed) {
          send(w.session, error_response(w.req, http::status::internal_server_error));
          continue;
        }
        const auto a = std::find_if(answers.begin(), answers.end(), [&](const LiveAnswer& x) { return x.after == w.after; });
        FramePtr png = a != answers.end() ? a->png : nullptr;
        FrameTag tag = a != answers.end() ? a->tag : FrameTag{newest_id, std::nullopt};
        // Waited long enough: the full capture just checked found nothing new.
        if (!png && full && w.deadline <= now) png = newest;
        if (!png) {
          still.push_back(std::move(w));
          continue;
        }
        replies.push_back({std::move(w), std::move(png), tag});
      }
      _live_waiting = std::move(still);
      std::vector<FramePtr> round;
      for (const auto& r : replies) round.push_back(r.png);
      hold(std::move(round));
      for (auto& r : replies) send_frame(r.waiter.session, r.waiter.req, std::move(r.png), r.tag);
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
