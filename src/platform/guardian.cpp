#include "platform/guardian.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "sys/sys.h"

namespace mirevo::platform::guardian {

namespace {

constexpr std::size_t kRecordBytes = 16;

void encode(const Record& r, unsigned char out[kRecordBytes]) {
  std::memset(out, 0, kRecordBytes);
  out[0] = static_cast<unsigned char>(r.op);
  out[1] = static_cast<unsigned char>(r.what);
  std::memcpy(out + 4, &r.id, 4);
  std::memcpy(out + 8, &r.extra, 8);
}

Record decode(const unsigned char in[kRecordBytes]) {
  Record r;
  r.op = static_cast<char>(in[0]);
  r.what = static_cast<Hold>(in[1]);
  std::memcpy(&r.id, in + 4, 4);
  std::memcpy(&r.extra, in + 8, 8);
  return r;
}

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

// ---- The main process's side.

// Restarts allowed within kRestartWindow before the program gives up on a
// guardian that keeps dying (it says so and goes on without).
constexpr int kRestarts = 5;
constexpr double kRestartWindow = 60;

std::mutex _lock;  // guards everything below
Held _held;
int _channel = -1;
long _pid = -1;
std::string _backend;
std::deque<double> _restarts;  // when, monotonic seconds

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void send_locked(const Record& r) {
  if (_channel < 0) return;
  unsigned char buf[kRecordBytes];
  encode(r, buf);
  // A guardian that went away is noticed and replaced by the watcher.
  (void)write_all(_channel, buf, sizeof buf);
}

// Starts a guardian and tells it everything held now. Under _lock.
bool spawn_locked() {
  int channel = -1;
  const long pid = sys::start_companion({"--guardian", _backend}, channel);
  if (pid < 0) return false;
  _channel = channel;
  _pid = pid;
  for (std::uint32_t b : _held.buttons) send_locked({'+', Hold::Button, b, 0});
  for (std::uint32_t k : _held.keys) send_locked({'+', Hold::Key, k, 0});
  for (const auto& [code, sym] : _held.remaps) send_locked({'+', Hold::Remap, code, sym});
  return true;
}

// Waits for the guardian's end (it never writes, so a read returns only
// then), reaps it and starts another.
void watch() {
  sys::name_this_thread("mirevo-guardwatch");
  for (;;) {
    int channel;
    {
      std::lock_guard lock(_lock);
      channel = _channel;
    }
    if (channel < 0) return;
    unsigned char byte;
    ssize_t got;
    do got = ::read(channel, &byte, 1);
    while (got < 0 && errno == EINTR);
    std::lock_guard lock(_lock);
    if (got > 0) continue;  // nothing is ever sent this way; ignore it
    ::kill(static_cast<pid_t>(_pid), SIGKILL);
    int status = 0;
    while (::waitpid(static_cast<pid_t>(_pid), &status, 0) < 0 && errno == EINTR) {
    }
    ::close(_channel);
    _channel = -1;
    const double now = now_seconds();
    while (!_restarts.empty() && now - _restarts.front() > kRestartWindow) _restarts.pop_front();
    if (static_cast<int>(_restarts.size()) >= kRestarts) {
      std::fprintf(stderr,
                   "mirevo: 보호 프로세스가 %d번 연달아 끝나 더는 시작하지 않습니다. 이 프로세스가 강제로 끝나면 "
                   "눌린 키나 버튼이 남을 수 있습니다.\n",
                   kRestarts);
      _pid = -1;
      return;
    }
    _restarts.push_back(now);
    if (!spawn_locked()) {
      std::fprintf(stderr, "mirevo: 보호 프로세스가 끝났고 다시 시작할 수 없습니다: %s\n", std::strerror(errno));
      _pid = -1;
      return;
    }
    std::fprintf(stderr, "mirevo: 보호 프로세스가 끝나 새로 시작했습니다 (pid %ld)\n", _pid);
  }
}

}  // namespace

void apply(Held& held, const Record& r) {
  const bool on = r.op == '+';
  if (r.op == 'c') {
    held = {};
    return;
  }
  if (r.op != '+' && r.op != '-') return;
  switch (r.what) {
    case Hold::Button:
      on ? (void)held.buttons.insert(r.id) : (void)held.buttons.erase(r.id);
      break;
    case Hold::Key:
      on ? (void)held.keys.insert(r.id) : (void)held.keys.erase(r.id);
      break;
    case Hold::Remap:
      if (on)
        held.remaps[r.id] = r.extra;
      else
        held.remaps.erase(r.id);
      break;
  }
}

void hold(Hold what, std::uint32_t id, std::uint64_t extra) {
  const Record r{'+', what, id, extra};
  std::lock_guard lock(_lock);
  apply(_held, r);
  send_locked(r);
}

void let_go(Hold what, std::uint32_t id) {
  const Record r{'-', what, id, 0};
  std::lock_guard lock(_lock);
  apply(_held, r);
  send_locked(r);
}

void forget_all() {
  const Record r{'c', Hold::Key, 0, 0};
  std::lock_guard lock(_lock);
  apply(_held, r);
  send_locked(r);
}

Held told() {
  std::lock_guard lock(_lock);
  return _held;
}

long guardian_pid() {
  std::lock_guard lock(_lock);
  return _pid;
}

bool start(const std::string& backend) {
  std::lock_guard lock(_lock);
  if (_channel >= 0) return true;
  _backend = backend;
  if (!spawn_locked()) {
    std::fprintf(stderr,
                 "mirevo: 보호 프로세스를 시작할 수 없습니다 (%s). 이 프로세스가 강제로 끝나면 눌린 키나 버튼이 "
                 "남을 수 있습니다.\n",
                 std::strerror(errno));
    return false;
  }
  std::thread(watch).detach();
  return true;
}

// ---- The guardian process.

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
    have += static_cast<std::size_t>(got);
    std::size_t at = 0;
    for (; have - at >= kRecordBytes; at += kRecordBytes) apply(held, decode(buf + at));
    std::memmove(buf, buf + at, have - at);
    have -= at;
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
