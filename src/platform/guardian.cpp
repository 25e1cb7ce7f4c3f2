// The guardian's OS-independent part: the records, and the main process's
// account of what is held, which every new guardian learns at its start.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/guardian_companion.h"
#include "sys/sys.h"

namespace mirevo::platform::guardian {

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

std::size_t apply_records(Held& held, unsigned char* buf, std::size_t have) {
  std::size_t at = 0;
  for (; have - at >= kRecordBytes; at += kRecordBytes) apply(held, decode(buf + at));
  std::memmove(buf, buf + at, have - at);
  return have - at;
}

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

namespace {

// Restarts allowed within kRestartWindow before the program gives up on a
// guardian that keeps dying (it says so and goes on without).
constexpr int kRestarts = 5;
constexpr double kRestartWindow = 60;

// A guardian that has taken none of the records waiting for it for this
// long (stopped, starved, hung) counts as gone: it is ended and another
// starts, which learns the current set. A running guardian reads each
// record at once, and its side holds hundreds before any wait here.
constexpr double kUnreadSeconds = 1.0;
// Records waiting beyond this many bytes end it at once.
constexpr std::size_t kMostWaiting = 64 * 1024;

std::mutex _lock;  // guards everything below
Held _held;
std::unique_ptr<Companion> _companion;
long _pid = -1;
std::string _backend;
std::deque<double> _restarts;  // when, monotonic seconds
bool _unread = false;          // the running guardian was ended for not reading

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void send_locked(const Record& r) {
  if (!_companion) return;
  unsigned char buf[kRecordBytes];
  encode(r, buf);
  _companion->send(buf, sizeof buf);
  if (_companion->waiting() > kMostWaiting) {
    _unread = true;
    _companion->end();
  }
}

// Starts a guardian and tells it everything held now. Under _lock.
bool spawn_locked(std::string& why) {
  _companion = start_companion(_backend, why);
  if (!_companion) return false;
  _pid = _companion->pid();
  for (std::uint32_t b : _held.buttons) send_locked({'+', Hold::Button, b, 0});
  for (std::uint32_t k : _held.keys) send_locked({'+', Hold::Key, k, 0});
  for (const auto& [code, sym] : _held.remaps) send_locked({'+', Hold::Remap, code, sym});
  return true;
}

// Waits for the guardian's end and starts another. Only this thread
// replaces _companion, so the one it waits on stays alive meanwhile.
void watch() {
  sys::name_this_thread("mirevo-guardwatch");
  for (;;) {
    Companion* running;
    {
      std::lock_guard lock(_lock);
      running = _companion.get();
    }
    if (!running) return;
    while (!running->wait_end(kUnreadSeconds)) {
      std::lock_guard lock(_lock);
      _unread = true;
      running->end();
    }
    std::lock_guard lock(_lock);
    const bool unread = std::exchange(_unread, false);
    _companion.reset();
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
    std::string why;
    if (!spawn_locked(why)) {
      std::fprintf(stderr, "mirevo: 보호 프로세스가 끝났고 다시 시작할 수 없습니다: %s\n", why.c_str());
      _pid = -1;
      return;
    }
    if (unread)
      std::fprintf(stderr, "mirevo: 보호 프로세스가 %g초 넘게 기록을 읽지 않아 끝내고 새로 시작했습니다 (pid %ld)\n",
                   kUnreadSeconds, _pid);
    else
      std::fprintf(stderr, "mirevo: 보호 프로세스가 끝나 새로 시작했습니다 (pid %ld)\n", _pid);
  }
}

}  // namespace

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
  if (_companion) return true;
  _backend = backend;
  std::string why;
  if (!spawn_locked(why)) {
    std::fprintf(stderr,
                 "mirevo: 보호 프로세스를 시작할 수 없습니다 (%s). 이 프로세스가 강제로 끝나면 눌린 키나 버튼이 "
                 "남을 수 있습니다.\n",
                 why.c_str());
    return false;
  }
  std::thread(watch).detach();
  return true;
}

}  // namespace mirevo::platform::guardian
