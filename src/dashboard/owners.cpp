#include "dashboard/owners.h"

#include <boost/asio/post.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "sys/sys.h"

namespace mirevo::dashboard {
namespace {

// Only the desktop's own user (or root) may watch the screen or touch the
// switches; the kernel knows who owns the other end of a loopback connection.
// A connection whose owner it cannot vouch for (the peer closed before we
// asked, say) is refused. Where the system has no way to tell at all, every
// loopback connection is served, as was said on stderr at start. Answers for
// each of `sockets`, learned in one look where a look is costly.
std::vector<bool> same_user(const std::vector<tcp::socket>& sockets) {
  std::vector<bool> ok(sockets.size(), _svc->anyone_on_loopback);
  if (_svc->anyone_on_loopback) return ok;
  std::vector<sys::LoopbackConnection> asked;
  std::vector<std::size_t> which;
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    beast::error_code ec;
    const auto local = sockets[i].local_endpoint(ec);
    if (ec) continue;
    const auto peer = sockets[i].remote_endpoint(ec);
    if (ec || !peer.address().is_v4()) continue;
    asked.push_back({local.address().to_v4().to_uint(), local.port(), peer.address().to_v4().to_uint(), peer.port()});
    which.push_back(i);
  }
  const auto owners = sys::loopback_peer_uids(asked);
  for (std::size_t k = 0; k < which.size(); ++k)
    ok[which[k]] = owners[k] && (*owners[k] == sys::own_uid() || *owners[k] == 0);
  return ok;
}

// Connections waiting for their owners at most; past that the oldest are
// closed unasked. Every answer admits its batch at once, and a batch near
// the session cap would push out the sessions already served, the person's
// own among them.
constexpr std::size_t kMostWaiting = 64;

struct Lookups {
  OwnersLearned learned;
  std::mutex lock;
  std::condition_variable arrived;
  std::deque<tcp::socket> waiting;
};
Lookups* _lookups = nullptr;

void run() {
  sys::name_this_thread("mirevo-owners");
  for (;;) {
    std::vector<tcp::socket> batch;
    {
      std::unique_lock lock(_lookups->lock);
      _lookups->arrived.wait(lock, [] { return !_lookups->waiting.empty(); });
      for (auto& s : _lookups->waiting) batch.push_back(std::move(s));
      _lookups->waiting.clear();
    }
    auto allowed = std::make_shared<std::vector<bool>>(same_user(batch));
    auto sockets = std::make_shared<std::vector<tcp::socket>>(std::move(batch));
    asio::post(_svc->loop, [sockets, allowed] { _lookups->learned(std::move(*sockets), std::move(*allowed)); });
  }
}

}  // namespace

void start_owner_lookups(OwnersLearned learned) {
  _lookups = new Lookups{std::move(learned), {}, {}, {}};  // lives as long as the service
  std::thread(run).detach();
}

void look_up(std::vector<tcp::socket> arrived) {
  std::lock_guard lock(_lookups->lock);
  for (auto& s : arrived) _lookups->waiting.push_back(std::move(s));
  while (_lookups->waiting.size() > kMostWaiting) {
    beast::error_code ignored;
    _lookups->waiting.front().close(ignored);
    _lookups->waiting.pop_front();
  }
  _lookups->arrived.notify_one();
}

}  // namespace mirevo::dashboard
