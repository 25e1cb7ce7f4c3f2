#include "server/executor.h"

#include "sys/sys.h"

namespace mirevo::server {

bool Executor::post(std::function<void()> job) {
  {
    std::lock_guard lock(lock_);
    if (finishing_) return false;
    queue_.push_back(std::move(job));
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
  return true;
}

void Executor::finish() {
  {
    std::lock_guard lock(lock_);
    finishing_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Executor::run() {
  sys::name_this_thread(name_.c_str());
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(lock_);
      wake_.wait(lock, [&] { return finishing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();  // a job catches what it throws
  }
}

}  // namespace mirevo::server
