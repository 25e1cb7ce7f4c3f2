// The stdio loop over real pipes: line framing, the size limit, end of
// input, partial and non-blocking writes, and a reader that went away.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/catalogue.h"
#include "server/mcp_session.h"
#include "server/serve.h"

namespace {

using nlohmann::json;

constexpr std::size_t kLimit = 16 * 1024 * 1024;

std::string ping(const std::string& id) { return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})"; }

// A ping whose line is exactly `bytes` long, padded inside a params string.
std::string ping_of_size(const std::string& id, std::size_t bytes) {
  const std::string head = R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping","params":{"pad":")";
  const std::string tail = R"("}})";
  return head + std::string(bytes - head.size() - tail.size(), 'a') + tail;
}

struct Pipe {
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    r = fds[0];
    w = fds[1];
  }
  ~Pipe() {
    close_r();
    close_w();
  }
  void close_r() {
    if (r >= 0) ::close(r);
    r = -1;
  }
  void close_w() {
    if (w >= 0) ::close(w);
    w = -1;
  }
  int r, w;
};

void write_all(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    const ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    ASSERT_GT(n, 0);
    off += static_cast<std::size_t>(n);
  }
}

std::string read_all(int fd) {
  std::string out;
  char buf[1 << 16];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;)
    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

std::vector<json> lines_of(const std::string& out) {
  std::vector<json> v;
  std::size_t start = 0;
  for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
    v.push_back(json::parse(out.substr(start, nl - start)));
  EXPECT_EQ(start, out.size()) << "output ends without a newline";
  return v;
}

// Runs the loop on `input` fed from another thread; returns all it wrote.
std::string session(const std::string& input) {
  Pipe in, out;
  std::thread server([&] {
    mirevo::server::run_stdio(in.r, out.w);
    out.close_w();
  });
  auto collected = std::async(std::launch::async, [&] { return read_all(out.r); });
  write_all(in.w, input);
  in.close_w();
  server.join();
  return collected.get();
}

class McpTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);  // as the program does
    mirevo::server::clear_tools();
    mirevo::server::register_tool({"big", "Returns 3 MB of text.", {}, [](const mirevo::server::Args&, const mirevo::server::CallLimits&) {
                                     return mirevo::server::text_result(std::string(3'000'000, 'z'));
                                   }});
  }
  void TearDown() override {
    mirevo::server::clear_tools();
    mirevo::server::set_max_result_bytes(mirevo::server::kDefaultMaxResultBytes);
  }
};

TEST_F(McpTransport, FramesLinesAndRefusesOversizedOnesWithoutStopping) {
  const std::string input = ping("1") + "\r\n"                  // CRLF tolerated
                            + "\n  \r\n"                        // blank lines ignored
                            + std::string(kLimit + 1000, 'x') + "\n"  // refused, never parsed
                            + ping("2") + "\n"                  //
                            + ping_of_size("3", kLimit) + "\n"  // exactly the limit: served
                            + ping_of_size("4", kLimit) + "\r\n"  // the CR does not count
                            + ping_of_size("5", kLimit + 1) + "\n"  // one byte over
                            + R"({"jsonrpc":"2.0","method":"notifications/initialized"})" + "\n"
                            + ping("6");  // last line without a newline still counts
  const auto out = lines_of(session(input));
  ASSERT_EQ(out.size(), 7u);
  auto is_pong = [](const json& j, int id) { return j.at("id") == id && j.at("result") == json::object(); };
  auto is_refusal = [](const json& j) { return j.at("id").is_null() && j.at("error").at("code") == -32600; };
  EXPECT_TRUE(is_pong(out[0], 1)) << out[0];
  EXPECT_TRUE(is_refusal(out[1])) << out[1];
  EXPECT_TRUE(is_pong(out[2], 2)) << out[2];
  EXPECT_TRUE(is_pong(out[3], 3)) << out[3];
  EXPECT_TRUE(is_pong(out[4], 4)) << out[4];
  EXPECT_TRUE(is_refusal(out[5])) << out[5];
  EXPECT_TRUE(is_pong(out[6], 6)) << out[6];
}

TEST_F(McpTransport, OversizedLastLineAtEndOfInputIsRefusedToo) {
  const auto out = lines_of(session(ping("1") + "\n" + std::string(kLimit + 2, '{')));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].at("error").at("code"), -32600);
}

TEST_F(McpTransport, LargeAnswersArriveWholeThroughANonBlockingPipe) {
  mirevo::server::set_max_result_bytes(0);  // 3 MB lines go out whole only without a limit
  Pipe in, out;
  ASSERT_EQ(fcntl(out.w, F_SETFL, O_NONBLOCK), 0);  // writes come back short or EAGAIN
  std::thread server([&] {
    mirevo::server::run_stdio(in.r, out.w);
    out.close_w();
  });
  const std::string call = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"big"}})";
  write_all(in.w, call + "\n" + call + "\n");
  in.close_w();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the pipe fill before anyone reads
  const auto lines = lines_of(read_all(out.r));
  server.join();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& j : lines) EXPECT_EQ(j.at("result").at("content")[0].at("text").get<std::string>().size(), 3'000'000u);
}

TEST_F(McpTransport, EndsWhenNobodyReadsTheAnswers) {
  Pipe in, out;
  out.close_r();
  auto done = std::async(std::launch::async, [&] { mirevo::server::run_stdio(in.r, out.w); });
  write_all(in.w, ping("1") + "\n");
  // The input stays open: only the failed write can end the loop.
  EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  in.close_w();
  done.get();
}

}  // namespace
