// The command runner over posix_spawn, shared by every POSIX system. A
// command runs in a process group of its own, so a time-out kills whatever it
// started; nothing of it can reach our standard output (the protocol's).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "sys/os.h"
#include "sys/sys.h"

extern char** environ;

namespace mirevo::sys {
namespace {

using Clock = std::chrono::steady_clock;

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
  int status = -1;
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

struct Spawn {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  Spawn() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  Spawn(const Spawn&) = delete;
  Spawn& operator=(const Spawn&) = delete;
  ~Spawn() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// A group of its own (killable as a whole; out of reach of the signals
// sent to ours), default SIGPIPE even though this process ignores it, no
// signal blocked, and no descriptor of ours from `keep_below` up.
void own_group(Spawn& s, int keep_below) {
  sigset_t none, pipe;
  sigemptyset(&none);
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  posix_spawnattr_setpgroup(&s.attr, 0);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setsigdefault(&s.attr, &pipe);
  short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  os::close_others_in_child(s.actions, flags, keep_below);
  posix_spawnattr_setflags(&s.attr, flags);
}

bool spawn(Child& child, Spawn& s, const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  own_group(s, 3);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], &s.actions, &s.attr, args.data(), environ) != 0) return false;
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
    pid_t r = ::waitpid(child.pid, &child.status, WNOHANG);
    if (r == child.pid) return child.reaped = true;
    if (r < 0 && errno != EINTR) return false;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

Outcome run(const Command& command) {
  Outcome result;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(command.limit_seconds));
  Spawn s;
  OwnedFd in_theirs, in_ours, out_r, out_w, err_r, err_w;
  if (command.input) {
    int fds[2];
    if (!os::input_channel(fds)) return result;
    in_theirs.fd = fds[0], in_ours.fd = fds[1];
    posix_spawn_file_actions_adddup2(&s.actions, in_theirs.fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (command.capture) {
    int o[2], e[2];
    if (!os::pipe_cloexec(o)) return result;
    out_r.fd = o[0], out_w.fd = o[1];
    if (!os::pipe_cloexec(e)) return result;
    err_r.fd = e[0], err_w.fd = e[1];
    posix_spawn_file_actions_adddup2(&s.actions, out_w.fd, 1);
    posix_spawn_file_actions_adddup2(&s.actions, err_w.fd, 2);
  } else {
    posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0);
  }
  Child child;
  if (!spawn(child, s, command.argv)) return result;
  in_theirs.reset();
  out_w.reset();
  err_w.reset();

  const std::string& input = command.input ? *command.input : std::string();
  std::size_t sent = 0;
  if (!command.input || input.empty()) in_ours.reset();
  char buf[65536];
  while (in_ours.fd >= 0 || out_r.fd >= 0 || err_r.fd >= 0) {
    pollfd fds[3] = {{in_ours.fd, POLLOUT, 0}, {out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}};
    const int n = ::poll(fds, 3, ms_left(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      result.status = Outcome::Status::TimedOut;  // the group is killed on the way out
      return result;
    }
    if (in_ours.fd >= 0 && fds[0].revents) {
      const long put = os::write_some(in_ours.fd, input.data() + sent, input.size() - sent);
      if (put > 0) sent += static_cast<std::size_t>(put);
      // Done, or it stopped reading: whether it ran to its end decides.
      if (sent == input.size() || (put < 0 && errno != EINTR && errno != EAGAIN)) in_ours.reset();
    }
    for (auto [pfd, fd, text] : {std::tuple{&fds[1], &out_r, &result.out}, std::tuple{&fds[2], &err_r, &result.err}}) {
      if (fd->fd < 0 || pfd->revents == 0) continue;
      const ssize_t got = ::read(fd->fd, buf, sizeof buf);
      if (got > 0)
        text->append(buf, static_cast<std::size_t>(got));
      else if (got == 0 || errno != EINTR)
        fd->reset();
    }
  }
  if (!wait_until(child, deadline)) {
    result.status = Outcome::Status::TimedOut;
    return result;
  }
  result.status = Outcome::Status::Finished;
  result.exit_status = child.status;
  return result;
}

long start_companion(const std::vector<std::string>& args, int& channel) {
  channel = -1;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return -1;
  OwnedFd ours(pair[0]), theirs(pair[1]);
  for (int fd : pair) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // Descriptor 3 is where the companion looks; a duplicate into 3 onto
  // itself would keep close-on-exec.
  if (theirs.fd == 3) {
    const int moved = ::fcntl(3, F_DUPFD_CLOEXEC, 4);
    theirs.reset();
    theirs.fd = moved;
    if (moved < 0) return -1;
  }
  Spawn s;
  posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&s.actions, 2, 1);
  posix_spawn_file_actions_adddup2(&s.actions, theirs.fd, 3);
  own_group(s, 4);
  const std::string program = os::own_executable();
  std::vector<std::string> argv{"mirevo"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargs;
  for (const auto& a : argv) cargs.push_back(const_cast<char*>(a.c_str()));
  cargs.push_back(nullptr);
  pid_t pid;
  if (program.empty() || posix_spawn(&pid, program.c_str(), &s.actions, &s.attr, cargs.data(), environ) != 0) return -1;
  channel = ours.fd;
  ours.fd = -1;
  return pid;
}

}  // namespace mirevo::sys
