// Who owns the other end of a loopback connection, by every way the system
// has: an open connection names its owner, one whose peer has already closed
// names no one (the kernel lists such sockets as root's), and a system with no
// way names no one at all.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sys/sys.h"

using namespace mirevo;

namespace {

// A loopback connection: `client` is the peer's end, `server` ours.
struct Connection {
  int listener = -1, client = -1, server = -1;
  sockaddr_in ours{}, theirs{};

  // The peer's owner as the dashboard asks for it.
  std::optional<unsigned> owner() const {
    return sys::loopback_peer_uid(at());
  }
  sys::LoopbackConnection at() const {
    return {ntohl(ours.sin_addr.s_addr), ntohs(ours.sin_port), ntohl(theirs.sin_addr.s_addr), ntohs(theirs.sin_port)};
  }
  void close_client() {
    ::close(client);
    client = -1;
  }
  ~Connection() {
    for (int fd : {server, client, listener})
      if (fd >= 0) ::close(fd);
  }
};

// Listens on 127.0.0.1; `connect_from` makes the peer's end (here, or in a
// process of another user) and returns once it is connected.
void listen_on_loopback(Connection& c) {
  c.listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  ASSERT_EQ(::bind(c.listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(c.listener, 4), 0);
  ASSERT_EQ(::getsockname(c.listener, reinterpret_cast<sockaddr*>(&at), &len), 0);
}

void accept_peer(Connection& c) {
  socklen_t len = sizeof c.theirs;
  c.server = ::accept(c.listener, reinterpret_cast<sockaddr*>(&c.theirs), &len);
  ASSERT_GE(c.server, 0);
  len = sizeof c.ours;
  ASSERT_EQ(::getsockname(c.server, reinterpret_cast<sockaddr*>(&c.ours), &len), 0);
}

void connect_here(Connection& c) {
  listen_on_loopback(c);
  sockaddr_in at{};
  socklen_t len = sizeof at;
  ::getsockname(c.listener, reinterpret_cast<sockaddr*>(&at), &len);
  c.client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(c.client, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  accept_peer(c);
}

// The ways to try, as MIREVO_TEST_PEER_WAYS names them, and the name
// peer_lookup gives each.
struct Way {
  const char* only;
  const char* name;
};
#ifdef __linux__
const std::vector<Way> kWays = {{"inet_diag", "inet_diag"}, {"proc", "/proc/net/tcp"}};
#else
const std::vector<Way> kWays = {{nullptr, nullptr}};
#endif

class PeerOwner : public ::testing::TestWithParam<Way> {
 protected:
  void SetUp() override {
    if (GetParam().only) ::setenv("MIREVO_TEST_PEER_WAYS", GetParam().only, 1);
    const auto way = sys::peer_lookup();
    ASSERT_TRUE(way);
    if (GetParam().name) {
      EXPECT_EQ(*way, GetParam().name);
    }
  }
  // The rest of the process (the dashboard's tests) uses the best way again.
  void TearDown() override {
    ::unsetenv("MIREVO_TEST_PEER_WAYS");
    sys::peer_lookup();
  }
};

}  // namespace

TEST_P(PeerOwner, AnOpenConnectionNamesItsOwner) {
  Connection c;
  connect_here(c);
  EXPECT_EQ(c.owner(), ::geteuid());
  // No such peer: a port no one connects from.
  Connection other = c;
  other.theirs.sin_port = htons(static_cast<unsigned short>(ntohs(c.theirs.sin_port) ^ 1));
  other.listener = other.client = other.server = -1;
  EXPECT_FALSE(other.owner());
}

TEST_P(PeerOwner, APeerThatHasClosedNamesNoOne) {
  // Asked at once (FIN_WAIT1, orphaned) and once the close went through
  // (FIN_WAIT2 or TIME_WAIT): the kernel says uid 0 of both.
  for (const int wait_ms : {0, 50}) {
    SCOPED_TRACE(wait_ms);
    Connection c;
    connect_here(c);
    c.close_client();
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    EXPECT_EQ(c.owner(), std::nullopt);
  }
}

TEST_P(PeerOwner, SeveralConnectionsAreAskedAboutAtOnceInTheirOrder) {
  std::vector<Connection> conns(5);
  std::vector<sys::LoopbackConnection> asked;
  for (std::size_t i = 0; i < conns.size(); ++i) {
    connect_here(conns[i]);
    if (i % 2) conns[i].close_client();
    asked.push_back(conns[i].at());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto owners = sys::loopback_peer_uids(asked);
  ASSERT_EQ(owners.size(), conns.size());
  for (std::size_t i = 0; i < owners.size(); ++i)
    EXPECT_EQ(owners[i], i % 2 ? std::nullopt : std::optional<unsigned>(::geteuid())) << i;
}

TEST_P(PeerOwner, AnotherUsersConnectionIsTheirsAndThenNoOnes) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  constexpr unsigned kNobody = 65534;
  Connection c;
  listen_on_loopback(c);
  sockaddr_in at{};
  socklen_t len = sizeof at;
  ::getsockname(c.listener, reinterpret_cast<sockaddr*>(&at), &len);
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls from here on: the test process has threads.
    ::close(go[1]);
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) ::_exit(3);
    char byte;
    (void)!::read(go[0], &byte, 1);  // closes when the parent has looked
    ::_exit(0);
  }
  ::close(go[0]);
  accept_peer(c);
  EXPECT_EQ(c.owner(), kNobody);
  ::close(go[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(c.owner(), std::nullopt) << "a closed connection of another user taken for root's";
}

INSTANTIATE_TEST_SUITE_P(EveryWay, PeerOwner, ::testing::ValuesIn(kWays),
                         [](const ::testing::TestParamInfo<Way>& p) {
                           return std::string(p.param.only ? p.param.only : "default");
                         });

#ifdef __linux__
TEST(PeerLookup, WithNoWayNoOneIsKnown) {
  ::setenv("MIREVO_TEST_PEER_WAYS", "none", 1);
  EXPECT_EQ(sys::peer_lookup(), std::nullopt);
  Connection c;
  connect_here(c);
  EXPECT_EQ(c.owner(), std::nullopt);
  ::unsetenv("MIREVO_TEST_PEER_WAYS");
  EXPECT_EQ(sys::peer_lookup(), "inet_diag");
  EXPECT_EQ(c.owner(), ::geteuid());
}
#endif
