// The live session on a catalogue of its own: a control action that takes a
// while and leaves an effect, and an observing call that reports the effects
// it sees. Calls sent without waiting keep their order; ids reused, spelled
// differently, cancelled and cut off by the end of input never crash it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "control/backend.h"
#include "platform/fake/fake.h"
#include "control/guard.h"
#include "server/catalogue.h"
#include "server/mcp_session.h"

using namespace mirevo;
using nlohmann::json;

namespace {

std::atomic<int> _effects{0};

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    desk_ = std::make_unique<fake::Backend>();
    control::attach(*desk_);
    _effects = 0;
    server::clear_tools();
    server::register_tool({"act", "Takes ms milliseconds, then leaves its mark.", {{"ms", server::ParamType::Integer, {}}},
                           [](const server::Args& a, const server::CallLimits&) {
                             const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(a.integer(0));
                             while (std::chrono::steady_clock::now() < until) {
                               control::_check_stop();
                               std::this_thread::sleep_for(std::chrono::milliseconds(1));
                             }
                             ++_effects;
                             return server::text_result("done");
                           },
                           server::ToolKind::Acts});
    server::register_tool({"look", "Reports the marks.", {}, [](const server::Args&, const server::CallLimits&) {
                             return server::text_result(std::to_string(_effects.load()));
                           }});
    start();
  }
  void TearDown() override {
    server::end_session();
    server::clear_tools();
  }

  void start() {
    server::start_session([this](std::string line) {
      std::lock_guard lock(m_);
      lines_.push_back(std::move(line));
      cv_.notify_all();
    });
  }
  static void send(const json& message) { server::serve_line(message.dump()); }
  static void call(const json& id, const char* tool, json args = json::object()) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", args}}}});
  }
  static void cancel(const json& id) {
    send({{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", id}}}});
  }

  // Every line so far, parsed; waits until there are at least `n` or 2 s pass.
  std::vector<json> answers(std::size_t n = 0) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::seconds(2), [&] { return lines_.size() >= n; });
    std::vector<json> out;
    for (const auto& l : lines_) out.push_back(json::parse(l));
    return out;
  }
  static std::string text(const json& answer) { return answer["result"]["content"][0]["text"]; }

  std::unique_ptr<fake::Backend> desk_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

TEST_F(Session, AnObservingCallSeesEveryControlActionSentBeforeIt) {
  call(1, "act", {{"ms", 80}});
  call(2, "look");
  call(3, "act", {{"ms", 10}});
  call(4, "act", {{"ms", 10}});
  call(5, "look");
  const auto got = answers(5);
  ASSERT_EQ(got.size(), 5u);
  for (const auto& a : got) {
    if (a["id"] == 2) {
      EXPECT_EQ(text(a), "1") << "a look sent after an act saw the screen before it";
    }
    if (a["id"] == 5) {
      EXPECT_EQ(text(a), "3");
    }
  }
}

TEST_F(Session, PingIsAnsweredWhileAnObservingCallWaitsItsTurn) {
  call(1, "act", {{"ms", 300}});
  call(2, "look");
  send({{"jsonrpc", "2.0"}, {"id", 3}, {"method", "ping"}});
  const auto first = answers(1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["id"], 3);
}

TEST_F(Session, AReusedIdInFlightIsServedTwiceAndCancelledTogether) {
  // Both served and answered.
  call(7, "act", {{"ms", 30}});
  call(7, "look");
  auto got = answers(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["id"], 7);
  EXPECT_EQ(got[1]["id"], 7);

  // One cancellation names both; the end of input after it finds nothing
  // left behind.
  call(8, "act", {{"ms", 500}});
  call(8, "look");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  cancel(8);
  send({{"jsonrpc", "2.0"}, {"id", 9}, {"method", "ping"}});
  got = answers(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2]["id"], 9);
  server::end_session();
  EXPECT_EQ(answers().size(), 3u) << "a cancelled request was answered";
}

TEST_F(Session, ARequestSentAsANotificationDoesNothingAndGetsNoAnswer) {
  // Without an id nobody could be answered and nothing could be cancelled:
  // the call must not run, live or in place.
  for (bool live : {true, false}) {
    SCOPED_TRACE(live ? "live session" : "in place");
    if (!live) server::end_session();
    for (const char* method : {"tools/call", "tools/list", "ping", "initialize"}) {
      const json note = {{"jsonrpc", "2.0"},
                         {"method", method},
                         {"params", {{"name", "act"}, {"arguments", {{"ms", 1}}}}}};
      if (live)
        send(note);
      else
        EXPECT_EQ(server::handle_mcp_line(note.dump()), std::nullopt) << method;
    }
    if (live) send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(_effects.load(), 0) << "a tool call without an id ran";
  }
  const auto got = answers();
  ASSERT_EQ(got.size(), 1u) << "only the ping with an id is answered";
  EXPECT_EQ(got[0]["id"], 1);
}

TEST_F(Session, OneIdHoweverItIsSpelled) {
  for (const json& spelled : {json(7.0), json::parse("7e0"), json(7)}) {
    call(7, "act", {{"ms", 2000}});
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    cancel(spelled);
    send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // A string that reads like the number is another id: this one runs on.
  call(7, "act", {{"ms", 50}});
  cancel("7");
  const auto got = answers(4);
  ASSERT_EQ(got.size(), 4u) << "three pings and the act cancelled by a string";
  EXPECT_EQ(got.back()["id"], 7);
  EXPECT_EQ(text(got.back()), "done");
}

// Seeded and bounded: interleaved calls under a few ids (and their other
// spellings), cancellations and ends of input. Every line out is one
// JSON-RPC answer to a request that was sent; nothing crashes (the sanitizer
// build runs this too).
TEST_F(Session, InterleavedReusedIdsCancellationsAndEndsNeverCrash) {
  std::mt19937 rng(20261215);
  const std::vector<json> ids = {json(7), json(7.0), json::parse("7e0"), json("7"), json(8), json(-0.0)};
  for (int round = 0; round < 600; ++round) {
    const json& id = ids[rng() % ids.size()];
    switch (rng() % 6) {
      case 0:
      case 1: call(id, "act", {{"ms", static_cast<int>(rng() % 4)}}); break;
      case 2: call(id, "look"); break;
      case 3: cancel(id); break;
      case 4: send({{"jsonrpc", "2.0"}, {"id", id}, {"method", "ping"}}); break;
      case 5:
        if (rng() % 8 == 0) {
          server::end_session();
          start();
        }
        break;
    }
  }
  server::end_session();
  for (const auto& a : answers()) {
    EXPECT_EQ(a["jsonrpc"], "2.0");
    EXPECT_TRUE(a.contains("result") || a.contains("error"));
    EXPECT_TRUE(a["id"].is_number() || a["id"].is_string());
  }
}

}  // namespace
