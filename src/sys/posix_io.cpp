// The program's standard streams and endings on POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "sys/sys.h"

namespace mirevo::sys {
namespace {

// Endings by signal are carried out by the serving thread, not in the
// handler: the handler only says which signal came.
int _signal_pipe[2] = {-1, -1};

void on_signal(int sig) {
  const unsigned char byte = static_cast<unsigned char>(sig);
  (void)!write(_signal_pipe[1], &byte, 1);
}

}  // namespace

int take_protocol_stdout() {
  int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror("mirevo: cannot set up standard output");
    std::exit(1);
  }
  return fd;
}

int protocol_input() { return STDIN_FILENO; }

int catch_endings() {
  if (!private_pipe(_signal_pipe)) return -1;
  fcntl(_signal_pipe[1], F_SETFL, O_NONBLOCK);
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
  return _signal_pipe[0];
}

int ending_status() {
  unsigned char sig = 0;
  return _signal_pipe[0] >= 0 && read(_signal_pipe[0], &sig, 1) == 1 ? 128 + sig : 128;
}

void ignore_endings() {
  // The terminal's stop signals too: a stopped companion reads nothing and
  // lets go of nothing. (SIGSTOP cannot be ignored; the main process notices
  // a companion that does not read.)
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) std::signal(sig, SIG_IGN);
}

bool private_pipe(int fds[2]) {
  if (::pipe(fds) != 0) return false;
  for (int i = 0; i < 2; ++i) ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
  return true;
}

int wait_readable(std::initializer_list<int> fds) {
  pollfd p[8];
  nfds_t n = 0;
  for (int fd : fds)
    if (n < 8) p[n++] = {fd, POLLIN, 0};  // poll skips the negative descriptors
  for (;;) {
    if (poll(p, n, -1) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    for (nfds_t i = 0; i < n; ++i)
      if (p[i].revents) return static_cast<int>(i);
  }
}

void wait_writable(int fd) {
  pollfd p{fd, POLLOUT, 0};
  while (poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace mirevo::sys
