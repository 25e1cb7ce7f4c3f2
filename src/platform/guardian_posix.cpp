// The guardian on Linux and macOS: a companion process joined by a stream
// socket (its descriptor 3) in a process group of its own. It never writes,
// so the main process's read returns only at its end; the guardian's read
// returns its end when the main process is gone, however it went.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "platform/guardian_companion.h"
#include "sys/sys.h"

namespace mirevo::platform::guardian {

namespace {

using Clock = std::chrono::steady_clock;

class SocketCompanion final : public Companion {
 public:
  // `channel` is non-blocking; `wake` a private pipe whose read end wakes
  // the waiting thread when bytes start to wait.
  SocketCompanion(long pid, int channel, const int wake[2]) : _pid(pid), _channel(channel), _wake{wake[0], wake[1]} {}
  ~SocketCompanion() override {
    for (int fd : {_channel, _wake[0], _wake[1]}) ::close(fd);
  }

  long pid() const override { return _pid; }

  void send(const unsigned char* data, std::size_t n) override {
    std::lock_guard lock(_lock);
    if (_ended) return;
    if (_pending.empty()) {
      const ssize_t put = ::write(_channel, data, n);
      const std::size_t took = put > 0 ? static_cast<std::size_t>(put) : 0;
      if (took == n) return;
      data += took;
      n -= took;
      _since = Clock::now();
      const unsigned char byte = 0;
      (void)!::write(_wake[1], &byte, 1);
    }
    _pending.insert(_pending.end(), data, data + n);
  }

  std::size_t waiting() override {
    std::lock_guard lock(_lock);
    return _pending.size();
  }

  bool wait_end(double unread_seconds) override {
    for (;;) {
      bool waits;
      int timeout = -1;
      {
        std::lock_guard lock(_lock);
        waits = !_pending.empty();
        if (waits) {
          const auto left = std::chrono::duration<double>(_since - Clock::now()).count() + unread_seconds;
          if (left <= 0) return false;
          timeout = static_cast<int>(std::ceil(left * 1000));
        }
      }
      pollfd fds[2] = {{_channel, static_cast<short>(POLLIN | (waits ? POLLOUT : 0)), 0}, {_wake[0], POLLIN, 0}};
      if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return reap();
      if (fds[1].revents & POLLIN) {
        unsigned char drained[64];
        (void)!::read(_wake[0], drained, sizeof drained);
      }
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
        // The guardian never writes: this is its end (anything else is
        // ignored).
        unsigned char byte;
        const ssize_t got = ::read(_channel, &byte, 1);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return reap();
      }
      if (fds[0].revents & POLLOUT) flush();
    }
  }

  void end() override {
    std::lock_guard lock(_lock);
    kill_locked();
  }

 private:
  // Writes what waits, as far as the guardian takes it; each byte taken
  // counts as the guardian reading.
  void flush() {
    std::lock_guard lock(_lock);
    while (!_pending.empty()) {
      const ssize_t put = ::write(_channel, _pending.data(), _pending.size());
      if (put <= 0) return;
      _pending.erase(_pending.begin(), _pending.begin() + put);
      _since = Clock::now();
    }
  }

  // Once: a process id that was reaped may be another process's by now.
  void kill_locked() {
    _ended = true;
    _pending.clear();
    if (!_killed) ::kill(static_cast<pid_t>(_pid), SIGKILL);
    _killed = true;
  }

  bool reap() {
    {
      std::lock_guard lock(_lock);
      kill_locked();
    }
    int status = 0;
    while (::waitpid(static_cast<pid_t>(_pid), &status, 0) < 0 && errno == EINTR) {
    }
    return true;
  }

  const long _pid;
  const int _channel;
  const int _wake[2];
  std::mutex _lock;  // guards what follows
  std::vector<unsigned char> _pending;
  Clock::time_point _since;  // when the guardian last took bytes, or bytes began to wait
  bool _ended = false, _killed = false;
};

}  // namespace

std::unique_ptr<Companion> start_companion(const std::string& backend, std::string& why) {
  int wake[2];
  if (!sys::private_pipe(wake)) {
    why = std::strerror(errno);
    return nullptr;
  }
  for (int fd : wake) ::fcntl(fd, F_SETFL, O_NONBLOCK);
  int channel = -1;
  const long pid = sys::start_companion({"--guardian", backend}, channel);
  if (pid < 0) {
    why = std::strerror(errno);
    for (int fd : wake) ::close(fd);
    return nullptr;
  }
  // Our end only: the guardian's end of the pair is a description of its own.
  ::fcntl(channel, F_SETFL, ::fcntl(channel, F_GETFL) | O_NONBLOCK);
  return std::make_unique<SocketCompanion>(pid, channel, wake);
}

// The guardian process.
int serve(int channel, const std::function<std::unique_ptr<Desk>()>& open_desk) {
  std::unique_ptr<Desk> desk;
  try {
    desk = open_desk();
  } catch (const std::exception& e) {
    // The display may come back before it is needed; tried again at the end.
    std::fprintf(stderr, "mirevo guardian: %s\n", e.what());
  }
  Held held;
  unsigned char buf[kRecordBytes * 64];
  std::size_t have = 0;
  for (;;) {
    pollfd fds[2] = {{channel, POLLIN, 0}, {desk ? desk->fd() : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      desk.reset();  // the display went away; a fresh connection at the end
    } else if (fds[1].revents & POLLIN) {
      desk->drain();
    }
    if (fds[0].revents == 0) continue;
    const ssize_t got = ::read(channel, buf + have, sizeof buf - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the main process is gone, however it went
    have = apply_records(held, buf, have + static_cast<std::size_t>(got));
  }
  if (held.empty()) return 0;
  if (!desk) {
    try {
      desk = open_desk();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "mirevo guardian: 눌린 입력을 뗄 수 없습니다: %s\n", e.what());
      return 1;
    }
  }
  if (desk) desk->release(held);
  return 0;
}

}  // namespace mirevo::platform::guardian
