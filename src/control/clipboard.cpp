// The clipboard through the platform's commands (xclip on X11, pbcopy and
// pbpaste on macOS). The commands are started directly, without a shell, in a
// process group of their own so a time-out can kill whatever they started.
// Nothing of theirs may reach standard output, which carries the protocol.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "control/keyboard.h"
#include "control/platform.h"
#include "control/text.h"

extern char** environ;

namespace mirevo::control {
namespace {

// The commands are real processes, so their limit runs on the real clock, not
// on platform::monotonic_seconds (which a fake backend may drive virtually).
using Clock = std::chrono::steady_clock;
constexpr auto kCommandLimit = std::chrono::seconds(3);

struct OwnedFd {
  int fd = -1;
  OwnedFd() = default;
  explicit OwnedFd(int f) : fd(f) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// A started command. Unless it was reaped in time, its whole process group is
// killed and it is reaped on the way out, on every path.
struct Child {
  pid_t pid = -1;
  bool reaped = false;
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid <= 0 || reaped) return;
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
};

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // A group of its own (killable as a whole on time-out), default SIGPIPE
    // even if this process ignores it, and no signal blocked.
    sigset_t none, pipe;
    sigemptyset(&none);
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &pipe);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

bool spawn(Child& child, SpawnSetup& setup, const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  // Descriptors of ours that lack close-on-exec (the dashboard's sockets, for
  // one) must not live on in the command, least of all in an xclip that stays
  // behind as the selection owner after this process has gone.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ) != 0) return false;
  child.pid = pid;
  return true;
}

int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Reaps the child if it ends before the deadline.
bool wait_until(Child& child, Clock::time_point deadline) {
  for (;;) {
    pid_t r = ::waitpid(child.pid, nullptr, WNOHANG);
    if (r == child.pid) return child.reaped = true;
    if (r < 0 && errno != EINTR) return false;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::string uniform_line_ends(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> _clip_get() {
  const auto deadline = Clock::now() + kCommandLimit;
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::nullopt;
  OwnedFd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::nullopt;
  OwnedFd err_r(err_pipe[0]), err_w(err_pipe[1]);

  SpawnSetup setup;
  // Its standard input is not ours: that is the protocol's.
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err_w.fd, 2);
  Child child;
  if (!spawn(child, setup, platform::clipboard_read_argv())) return std::nullopt;
  out_w.reset();
  err_w.reset();

  std::string out, err;
  char buf[65536];
  while (out_r.fd >= 0 || err_r.fd >= 0) {
    pollfd fds[2] = {{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}};
    int n = ::poll(fds, 2, ms_left(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;  // time-out: the child is killed on the way out
    for (auto [pfd, fd, text] : {std::tuple{&fds[0], &out_r, &out}, std::tuple{&fds[1], &err_r, &err}}) {
      if (fd->fd < 0 || pfd->revents == 0) continue;
      ssize_t got = ::read(fd->fd, buf, sizeof buf);
      if (got > 0)
        text->append(buf, static_cast<std::size_t>(got));
      else if (got == 0 || errno != EINTR)
        fd->reset();
    }
  }
  if (!wait_until(child, deadline)) return std::nullopt;
  if (!utf8_valid(out) || !utf8_valid(err)) return std::nullopt;
  return uniform_line_ends(out);
}

bool _clip_set(const std::string& text) {
  if (!utf8_valid(text)) return false;
  const auto deadline = Clock::now() + kCommandLimit;
  // A socket rather than a pipe, so a command that exits without reading
  // costs an EPIPE from send(MSG_NOSIGNAL), never a SIGPIPE to this process.
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  OwnedFd ours(pair[0]), theirs(pair[1]);
  ::shutdown(theirs.fd, SHUT_WR);

  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, theirs.fd, 0);
  // Its output goes where ours does for a person: standard error.
  posix_spawn_file_actions_adddup2(&setup.actions, 2, 1);
  Child child;
  if (!spawn(child, setup, platform::clipboard_write_argv())) return false;
  theirs.reset();

  std::size_t sent = 0;
  while (sent < text.size()) {
    pollfd pfd{ours.fd, POLLOUT, 0};
    int n = ::poll(&pfd, 1, ms_left(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    ssize_t put = ::send(ours.fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put > 0)
      sent += static_cast<std::size_t>(put);
    else if (put < 0 && errno != EINTR && errno != EAGAIN)
      break;  // it stopped reading; whether it ran to its end decides
  }
  ours.reset();
  return wait_until(child, deadline);
}

}  // namespace mirevo::control
