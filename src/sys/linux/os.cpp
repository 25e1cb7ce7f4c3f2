// Linux: the primitives of the command runner, and the rest of the sys layer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "sys/os.h"
#include "sys/sys.h"
#include "sys/test_switch.h"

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

void reuse_freed_memory() {
#if defined(__GLIBC__)
  // Blocks below 32 MiB (a 2880x1800 frame is 20 MiB) come from the heap
  // rather than a mapping of their own, and up to 48 MiB freed at its top
  // stays: what glibc's adaptive limits reach after the first full-size
  // frame anyway, and no more.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 48 << 20);
#endif
}

void map_in(const void* data, std::size_t size, bool for_writing) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  if (end <= begin) return;
#if defined(MADV_POPULATE_READ) && defined(MADV_POPULATE_WRITE)
  // Linux 5.14 and later; an older kernel refuses and the pages fault in as used.
  (void)madvise(reinterpret_cast<void*>(begin), end - begin, for_writing ? MADV_POPULATE_WRITE : MADV_POPULATE_READ);
#else
  (void)for_writing;
#endif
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

namespace {

// Ways of learning who owns the other end of a loopback connection, best
// first.
enum class Way { SockDiag, ProcNet };
constexpr Way kWays[] = {Way::SockDiag, Way::ProcNet};
const char* way_name(Way w) { return w == Way::SockDiag ? "inet_diag" : "/proc/net/tcp"; }

// What one way says of the peer's socket.
struct Found {
  enum class Status {
    Owner,     // found open, established and held by a process: `uid` owns it
    Unknown,   // not found, or no longer open (closed, orphaned, TIME_WAIT)
    CannotAsk  // this way does not work here (no netlink, no /proc)
  } status = Status::CannotAsk;
  unsigned uid = 0;
};

constexpr unsigned kTcpEstablished = 1;

// A socket the kernel lists is vouched for only while it is established and
// still belongs to an open file (inode non-zero). One that its owner closed
// lingers ownerless, and the kernel writes such sockets (orphans, TIME_WAIT)
// with uid 0: taken at its word, any user's closed connection would be root's.
Found judged(unsigned state, unsigned uid, unsigned long inode) {
  if (state != kTcpEstablished || inode == 0) return {Found::Status::Unknown};
  return {Found::Status::Owner, uid};
}

// The peer's own socket asked of inet_diag by its exact address: its source is
// the peer's end, its destination ours.
Found ask_sock_diag(const LoopbackConnection& c) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return {Found::Status::CannotAsk};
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
  ask.req.id.idiag_sport = htons(c.peer_port);
  ask.req.id.idiag_dport = htons(c.local_port);
  ask.req.id.idiag_src[0] = htonl(c.peer_addr);
  ask.req.id.idiag_dst[0] = htonl(c.local_addr);
  ask.req.id.idiag_cookie[0] = ask.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  Found found{Found::Status::CannotAsk};
  if (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == sizeof ask) {
    // The kernel answers within sendto; a system that queued nothing does
    // not speak inet_diag, and we never wait on it.
    alignas(nlmsghdr) char buf[8192];
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    const auto* h = reinterpret_cast<const nlmsghdr*>(buf);
    if (n > 0 && NLMSG_OK(h, static_cast<unsigned>(n))) {
      if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        const bool same = m->id.idiag_sport == htons(c.peer_port) && m->id.idiag_dport == htons(c.local_port) &&
                          m->id.idiag_src[0] == htonl(c.peer_addr) && m->id.idiag_dst[0] == htonl(c.local_addr);
        found = same ? judged(m->idiag_state, m->idiag_uid, m->idiag_inode) : Found{Found::Status::Unknown};
      } else if (h->nlmsg_type == NLMSG_ERROR) {
        // ENOENT: no such socket (any more). Anything else: a request this
        // kernel does not take.
        const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        const bool whole = h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr));
        found = {whole && e->error == -ENOENT ? Found::Status::Unknown : Found::Status::CannotAsk};
      }
    }
  }
  ::close(fd);
  return found;
}

// The same from /proc/net/tcp, whose lines read
//   sl: local_addr:port rem_addr:port st tx:rx tr:when retrnsmt uid timeout inode ...
// with addresses as the raw 32-bit value in hex and ports in host order.
// The kernel walks its whole connection table for every read (some 10 ms on
// a large machine), so one read answers every connection asked about.
std::vector<Found> ask_proc_net(const std::vector<LoopbackConnection>& conns) {
  std::vector<Found> found(conns.size());
  std::FILE* f = std::fopen("/proc/net/tcp", "re");
  if (!f) return found;
  char line[512];
  if (std::fgets(line, sizeof line, f) && std::strstr(line, "local_address") && std::strstr(line, "uid") &&
      std::strstr(line, "inode")) {
    for (Found& one : found) one = {Found::Status::Unknown};
    while (std::fgets(line, sizeof line, f)) {
      unsigned src = 0, sport = 0, dst = 0, dport = 0, state = 0, uid = 0;
      unsigned long inode = 0;
      if (std::sscanf(line, " %*u: %8X:%4X %8X:%4X %2X %*X:%*X %*X:%*X %*X %u %*d %lu", &src, &sport, &dst, &dport,
                      &state, &uid, &inode) != 7)
        continue;
      for (std::size_t i = 0; i < conns.size(); ++i) {
        const LoopbackConnection& c = conns[i];
        if (ntohl(src) == c.peer_addr && sport == c.peer_port && ntohl(dst) == c.local_addr && dport == c.local_port)
          found[i] = judged(state, uid, inode);
      }
    }
  }
  std::fclose(f);
  return found;
}

std::vector<Found> ask(Way w, const std::vector<LoopbackConnection>& conns) {
  if (w == Way::ProcNet) return ask_proc_net(conns);
  std::vector<Found> found;
  for (const LoopbackConnection& c : conns) found.push_back(ask_sock_diag(c));
  return found;
}

// The ways that may be used: all of them, unless a test names some in the
// test switch MIREVO_TEST_PEER_WAYS ("inet_diag", "proc", separated by
// commas; "none" or empty: no way), so the fallbacks can be tried on a
// system where the better way works. Read by peer_lookup().
std::atomic<unsigned> _allowed{~0u};
bool allowed(Way w) { return _allowed.load() >> static_cast<unsigned>(w) & 1u; }

unsigned allowed_by_environment() {
  const char* only = test_switch("MIREVO_TEST_PEER_WAYS");
  if (!only) return ~0u;
  const std::string list = std::string(",") + only + ",";
  unsigned mask = 0;
  for (Way w : kWays)
    if (list.find(w == Way::SockDiag ? ",inet_diag," : ",proc,") != std::string::npos)
      mask |= 1u << static_cast<unsigned>(w);
  return mask;
}

// The way settled on by peer_lookup(): an index into kWays, -1 for none,
// -2 before it has been tried.
std::atomic<int> _way{-2};

// Whether `w` names the owner of a connection of our own, made here and now.
bool works(Way w) {
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int conn = -1;
  bool ok = false;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  sockaddr_in mine{};
  socklen_t mine_len = sizeof mine;
  if (server >= 0 && client >= 0 && ::bind(server, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
      ::listen(server, 1) == 0 && ::getsockname(server, reinterpret_cast<sockaddr*>(&at), &len) == 0 &&
      ::connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
      ::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &mine_len) == 0 &&
      (conn = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) {
    const LoopbackConnection c{ntohl(at.sin_addr.s_addr), ntohs(at.sin_port), ntohl(mine.sin_addr.s_addr),
                               ntohs(mine.sin_port)};
    const Found f = ask(w, {c}).front();
    ok = f.status == Found::Status::Owner && f.uid == ::geteuid();
  }
  for (int fd : {conn, client, server})
    if (fd >= 0) ::close(fd);
  return ok;
}

}  // namespace

std::optional<std::string> peer_lookup() {
  _allowed = allowed_by_environment();
  for (std::size_t i = 0; i < std::size(kWays); ++i)
    if (allowed(kWays[i]) && works(kWays[i])) {
      _way = static_cast<int>(i);
      return way_name(kWays[i]);
    }
  _way = -1;
  return std::nullopt;
}

// MIREVO_TEST_PEER_COST_MS: a benchmark's stand-in for a costlier system (a
// Mac searches every process of the user), added to each look.
double stand_in_cost() {
  static const double ms = [] {
    const char* v = test_switch("MIREVO_TEST_PEER_COST_MS");
    return v ? std::max(0.0, std::atof(v)) : 0.0;
  }();
  return ms;
}

std::vector<std::optional<unsigned>> loopback_peer_uids(const std::vector<LoopbackConnection>& conns) {
  if (_way == -2) peer_lookup();
  if (const double ms = stand_in_cost(); ms > 0 && !conns.empty())
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
  std::vector<std::optional<unsigned>> owners(conns.size());
  const int first = _way;
  if (first < 0) return owners;
  // The settled way first; a later one only for connections that one cannot
  // ask about at the moment (out of descriptors, say). A socket that a way
  // did not find open is unknown to every way.
  std::vector<std::size_t> open(conns.size());
  for (std::size_t i = 0; i < open.size(); ++i) open[i] = i;
  for (std::size_t w = static_cast<std::size_t>(first); w < std::size(kWays) && !open.empty(); ++w) {
    if (!allowed(kWays[w])) continue;
    std::vector<LoopbackConnection> asked;
    for (std::size_t i : open) asked.push_back(conns[i]);
    const std::vector<Found> found = ask(kWays[w], asked);
    std::vector<std::size_t> still;
    for (std::size_t k = 0; k < open.size(); ++k) {
      if (found[k].status == Found::Status::Owner) owners[open[k]] = found[k].uid;
      if (found[k].status == Found::Status::CannotAsk) still.push_back(open[k]);
    }
    open = std::move(still);
  }
  return owners;
}

std::optional<unsigned> loopback_peer_uid(const LoopbackConnection& c) { return loopback_peer_uids({c}).front(); }

unsigned own_uid() { return static_cast<unsigned>(getuid()); }

bool reuse_address_for_listening() { return true; }

}  // namespace mirevo::sys
