// Linux: the primitives of the command runner, and the rest of the sys layer.
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "sys/os.h"
#include "sys/sys.h"

namespace mirevo::sys {

namespace os {

bool pipe_cloexec(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

// A socket rather than a pipe: send(MSG_NOSIGNAL) turns a reader that went
// away into EPIPE without touching the process's SIGPIPE disposition.
bool input_channel(int fds[2]) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  ::shutdown(fds[0], SHUT_WR);
  return true;
}

long write_some(int fd, const char* data, unsigned long n) {
  return ::send(fd, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void close_others_in_child(posix_spawn_file_actions_t& actions, short&) {
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
}

}  // namespace os

std::string executable_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path())
    throw std::runtime_error("cannot find the program's own directory (/proc/self/exe): " + ec.message());
  return exe.parent_path().string();
}

void name_this_thread(const char* name) {
  char shown[16] = {};
  std::snprintf(shown, sizeof shown, "%s", name);
  pthread_setname_np(pthread_self(), shown);
}

long raise_open_file_limit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return -1;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  return lim.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(lim.rlim_cur);
}

}  // namespace mirevo::sys
