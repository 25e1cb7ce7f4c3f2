// macOS: the primitives of the command runner, and the rest of the sys layer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <libproc.h>
#include <sys/proc_info.h>
#include <limits.h>
#include <mach-o/dyld.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "sys/os.h"
#include "sys/sys.h"

namespace mirevo::sys {

namespace os {

bool pipe_cloexec(int fds[2]) {
  if (::pipe(fds) != 0) return false;
  for (int i = 0; i < 2; ++i) ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
  return true;
}

// A pipe that never raises SIGPIPE (F_SETNOSIGPIPE), non-blocking on our side.
bool input_channel(int fds[2]) {
  if (!pipe_cloexec(fds)) return false;
  ::fcntl(fds[1], F_SETNOSIGPIPE, 1);
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  return true;
}

long write_some(int fd, const char* data, unsigned long n) { return ::write(fd, data, n); }

// Every descriptor from `from` up closes in the child: the spawn closes all
// that no file action names, and those below `from` that are open here are
// named to be inherited (the guardian writes its messages to standard
// error, which no other action of its spawn sets up). A descriptor closed
// here is left alone: inheriting it would fail the spawn.
void close_others_in_child(posix_spawn_file_actions_t& actions, short& flags, int from) {
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
  for (int fd = 0; fd < from; ++fd)
    if (::fcntl(fd, F_GETFD) != -1) posix_spawn_file_actions_addinherit_np(&actions, fd);
}

std::string own_executable() {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> path(size + 1);
  if (_NSGetExecutablePath(path.data(), &size) != 0) return {};
  char resolved[PATH_MAX];
  return realpath(path.data(), resolved) ? std::string(resolved) : std::string(path.data());
}

}  // namespace os

std::string executable_dir() {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> path(size + 1);
  if (_NSGetExecutablePath(path.data(), &size) != 0) throw std::runtime_error("cannot find the program's own path");
  char resolved[PATH_MAX];
  if (!realpath(path.data(), resolved)) throw std::runtime_error("cannot resolve the program's own path");
  return std::filesystem::path(resolved).parent_path().string();
}

void name_this_thread(const char* name) { pthread_setname_np(name); }

// The system allocator keeps what it keeps.
void reuse_freed_memory() {}

// Pages fault in as they are used.
void map_in(const void*, std::size_t, bool) {}

long raise_open_file_limit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return -1;
  // The hard limit may read as unlimited, which setrlimit refuses for the
  // soft one; OPEN_MAX is what the kernel grants a process.
  const rlim_t want = std::min<rlim_t>(lim.rlim_max, OPEN_MAX);
  if (lim.rlim_cur < want) {
    rlimit raised = lim;
    raised.rlim_cur = want;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  return static_cast<long>(lim.rlim_cur);
}

// macOS has no socket table to ask, but a process may look into its own
// user's processes (and only those, without privileges): a peer socket found
// among them belongs to this user. Anything else, root included, stays
// unknown and is refused. One search answers every connection asked about:
// a socket matches when both ends' addresses and ports are the connection's,
// seen from the other side, and it is established.
std::vector<std::optional<unsigned>> loopback_peer_uids(const std::vector<LoopbackConnection>& conns) {
  std::vector<std::optional<unsigned>> owners(conns.size());
  if (conns.empty()) return owners;
  const uid_t me = getuid();
  const int bytes = proc_listpids(PROC_UID_ONLY, me, nullptr, 0);
  if (bytes <= 0) return owners;
  std::vector<pid_t> pids(static_cast<std::size_t>(bytes) / sizeof(pid_t) + 64);
  const int got = proc_listpids(PROC_UID_ONLY, me, pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
  pids.resize(got > 0 ? static_cast<std::size_t>(got) / sizeof(pid_t) : 0);
  std::size_t left = conns.size();
  for (pid_t pid : pids) {
    if (pid <= 0) continue;
    const int size = proc_pidinfo(pid, PROC_PIDLISTFDS, 0, nullptr, 0);
    if (size <= 0) continue;
    std::vector<proc_fdinfo> fds(static_cast<std::size_t>(size) / sizeof(proc_fdinfo));
    const int listed = proc_pidinfo(pid, PROC_PIDLISTFDS, 0, fds.data(), size);
    fds.resize(listed > 0 ? static_cast<std::size_t>(listed) / sizeof(proc_fdinfo) : 0);
    for (const proc_fdinfo& fd : fds) {
      if (fd.proc_fdtype != PROX_FDTYPE_SOCKET) continue;
      socket_fdinfo info{};
      if (proc_pidfdinfo(pid, fd.proc_fd, PROC_PIDFDSOCKETINFO, &info, sizeof info) != sizeof info) continue;
      if (info.psi.soi_kind != SOCKINFO_TCP) continue;
      const tcp_sockinfo& tcp = info.psi.soi_proto.pri_tcp;
      const in_sockinfo& in = tcp.tcpsi_ini;
      if (tcp.tcpsi_state != TSI_S_ESTABLISHED || !(in.insi_vflag & INI_IPV4)) continue;
      const unsigned short lport = ntohs(static_cast<std::uint16_t>(in.insi_lport));
      const unsigned short fport = ntohs(static_cast<std::uint16_t>(in.insi_fport));
      const unsigned laddr = ntohl(in.insi_laddr.ina_46.i46a_addr4.s_addr);
      const unsigned faddr = ntohl(in.insi_faddr.ina_46.i46a_addr4.s_addr);
      for (std::size_t k = 0; k < conns.size(); ++k) {
        const LoopbackConnection& c = conns[k];
        if (owners[k] || lport != c.peer_port || laddr != c.peer_addr || fport != c.local_port || faddr != c.local_addr)
          continue;
        owners[k] = me;
        if (--left == 0) return owners;
      }
    }
  }
  return owners;
}

std::optional<unsigned> loopback_peer_uid(const LoopbackConnection& c) { return loopback_peer_uids({c}).front(); }

// The search above needs no privilege and no table: it always works, for
// this user's own connections alone.
std::optional<std::string> peer_lookup() { return std::string("libproc"); }

unsigned own_uid() { return static_cast<unsigned>(getuid()); }

bool reuse_address_for_listening() { return false; }

}  // namespace mirevo::sys
