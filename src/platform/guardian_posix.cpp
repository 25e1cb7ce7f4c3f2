// The guardian on Linux and macOS: a companion process joined by a stream
// socket (its descriptor 3) in a process group of its own. It never writes,
// so the main process's read returns only at its end; the guardian's read
// returns its end when the main process is gone, however it went.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "platform/guardian_companion.h"
#include "sys/sys.h"

namespace mirevo::platform::guardian {

namespace {

bool write_all(int fd, const unsigned char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, data, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

class SocketCompanion final : public Companion {
 public:
  SocketCompanion(long pid, int channel) : _pid(pid), _channel(channel) {}
  ~SocketCompanion() override { ::close(_channel); }

  long pid() const override { return _pid; }

  void send(const unsigned char* data, std::size_t n) override { (void)write_all(_channel, data, n); }

  void wait_end() override {
    for (;;) {
      unsigned char byte;
      const ssize_t got = ::read(_channel, &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;  // nothing is ever sent this way; anything is ignored
    }
    ::kill(static_cast<pid_t>(_pid), SIGKILL);
    int status = 0;
    while (::waitpid(static_cast<pid_t>(_pid), &status, 0) < 0 && errno == EINTR) {
    }
  }

 private:
  const long _pid;
  const int _channel;
};

}  // namespace

std::unique_ptr<Companion> start_companion(const std::string& backend, std::string& why) {
  int channel = -1;
  const long pid = sys::start_companion({"--guardian", backend}, channel);
  if (pid < 0) {
    why = std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<SocketCompanion>(pid, channel);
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
