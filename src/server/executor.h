// One worker thread that runs jobs one at a time, in the order they came.
// The session keeps two: control actions (which must never interleave) and
// observing calls (which must not wait behind a control action).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace mirevo::server {

class Executor {
 public:
  explicit Executor(std::string thread_name) : name_(std::move(thread_name)) {}
  ~Executor() { finish(); }
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Queues a job; the thread starts with the first one. Refused (false) once
  // finish() has begun.
  bool post(std::function<void()> job);
  // Lets the queued and running jobs end, then joins the thread.
  void finish();

 private:
  void run();

  std::string name_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool finishing_ = false;
  std::thread thread_;
};

}  // namespace mirevo::server
