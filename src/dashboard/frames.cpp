// Captures for "/screen.png". A capture and its encoding take tens of
// milliseconds; on the event loop they would hold up every other request,
// the switches included. So they run on one worker thread, one at a time.
// Requests that arrive while a capture runs wait for the next one and then
// all share it: every frame served was taken after its request arrived,
// however many clients poll there is never more than one capture in flight
// or queued, and the frame exists once however many responses send it.
#include <boost/asio/post.hpp>
#include <deque>
#include <memory>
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

}  // namespace

void queue_capture(const SessionPtr& s, Request req) {
  _waiting.push_back({s, std::move(req)});
  if (!_capturing) start_capture();
}

}  // namespace mirevo::dashboard
