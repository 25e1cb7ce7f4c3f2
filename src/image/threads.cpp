// The helper thread of the image module: one long-lived thread, started on
// first use, that runs the lower half of a scaling or compression job while
// the caller runs the upper half.
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "image/parts.h"
#include "sys/sys.h"

namespace mirevo::image::detail {

thread_local Scratch _scratch;

namespace {

// ---- Two halves side by side. One helper thread, started on first use,
// runs the lower half while the caller runs the upper one; when the helper
// is busy with another caller's job (the dashboard's thread also encodes),
// the halves simply run one after the other.

bool two_cores() {
  static const bool yes = std::thread::hardware_concurrency() >= 2;
  return yes;
}

struct Helper {
  std::mutex m;
  std::condition_variable cv;
  const std::function<void()>* job = nullptr;
  bool done = false;
  std::exception_ptr error;
};

Helper& helper() {
  // Never destroyed: the thread outlives static destruction at exit.
  static Helper* h = [] {
    auto* state = new Helper;
    std::thread([state] {
      sys::name_this_thread("mirevo-image");
      for (;;) {
        std::unique_lock lock(state->m);
        state->cv.wait(lock, [&] { return state->job != nullptr; });
        const std::function<void()>* job = state->job;
        lock.unlock();
        std::exception_ptr error;
        try {
          (*job)();
        } catch (...) {
          error = std::current_exception();
        }
        lock.lock();
        state->job = nullptr;
        state->error = error;
        state->done = true;
        state->cv.notify_all();
      }
    }).detach();
    return state;
  }();
  return *h;
}

std::mutex _helper_owner;

}  // namespace

Ahead::Ahead(std::function<void()> job) : job_(std::move(job)) {
  if (!two_cores() || !_helper_owner.try_lock()) return;
  own_ = true;
  Helper& h = helper();
  {
    std::lock_guard lock(h.m);
    h.job = &job_;
    h.done = false;
    h.error = nullptr;
  }
  h.cv.notify_all();
}

void Ahead::join() {
  if (!own_ || joined_) return;
  joined_ = true;
  Helper& h = helper();
  std::exception_ptr error;
  {
    std::unique_lock lock(h.m);
    h.cv.wait(lock, [&] { return h.done; });
    error = h.error;
  }
  _helper_owner.unlock();
  if (error) std::rethrow_exception(error);
}

Ahead::~Ahead() {
  try {
    join();
  } catch (...) {
  }
}

void side_by_side(const std::function<void()>& upper, const std::function<void()>& lower) {
  Ahead ahead(lower);
  if (!ahead.started()) {
    upper();
    lower();
    return;
  }
  std::exception_ptr mine, theirs;
  try {
    upper();
  } catch (...) {
    mine = std::current_exception();
  }
  // Whatever happened here, the helper still reads our buffers: wait.
  try {
    ahead.join();
  } catch (...) {
    theirs = std::current_exception();
  }
  if (mine) std::rethrow_exception(mine);
  if (theirs) std::rethrow_exception(theirs);
}

}  // namespace mirevo::image::detail
