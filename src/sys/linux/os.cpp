// Linux: the primitives of the command runner, and the rest of the sys layer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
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

void close_others_in_child(posix_spawn_file_actions_t& actions, short&, int from) {
  posix_spawn_file_actions_addclosefrom_np(&actions, from);
}

// The kernel's own link: it reaches the running image even when its file was
// replaced or removed since (an upgrade while the program runs).
std::string own_executable() { return "/proc/self/exe"; }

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

std::optional<unsigned> loopback_peer_uid(unsigned local_addr, unsigned short local_port, unsigned peer_addr,
                                          unsigned short peer_port) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 req;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;
  ask.req.sdiag_family = AF_INET;
  ask.req.sdiag_protocol = IPPROTO_TCP;
  ask.req.idiag_states = ~0u;
  // The peer's own socket: its source is the peer's end, its destination us.
  ask.req.id.idiag_sport = htons(peer_port);
  ask.req.id.idiag_dport = htons(local_port);
  ask.req.id.idiag_src[0] = htonl(peer_addr);
  ask.req.id.idiag_dst[0] = htonl(local_addr);
  ask.req.id.idiag_cookie[0] = ask.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<unsigned> uid;
  if (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == sizeof ask) {
    alignas(nlmsghdr) char buf[8192];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    const auto* h = reinterpret_cast<const nlmsghdr*>(buf);
    // One answer: the socket, or NLMSG_ERROR when there is no such socket.
    if (n > 0 && NLMSG_OK(h, static_cast<unsigned>(n)) && h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
        h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)))
      uid = static_cast<const inet_diag_msg*>(NLMSG_DATA(h))->idiag_uid;
  }
  ::close(fd);
  return uid;
}

bool reuse_address_for_listening() { return true; }

}  // namespace mirevo::sys
