#include <gtest/gtest.h>

#include <thread>

#include "bus/bus.h"

using namespace mirevo;

class Bus : public ::testing::Test {
 protected:
  void SetUp() override { bus::reset(); }
};

TEST_F(Bus, FreshStateIsFreeAndEmpty) {
  EXPECT_EQ(bus::is_blocked(), std::make_pair(false, std::string()));
  auto s = bus::get_state();
  EXPECT_FALSE(s.paused);
  EXPECT_FALSE(s.stopped);
  EXPECT_TRUE(s.actions.empty());
}

TEST_F(Bus, RingKeepsNewest300) {
  for (int i = 0; i < 301; ++i) bus::log_action("k", std::to_string(i));
  auto s = bus::get_state();
  ASSERT_EQ(s.actions.size(), 300u);
  EXPECT_EQ(s.actions.front().detail, "1");
  EXPECT_EQ(s.actions.back().detail, "300");
  for (std::size_t i = 1; i < s.actions.size(); ++i) EXPECT_LE(s.actions[i - 1].t, s.actions[i].t);
}

TEST_F(Bus, StopOutranksPauseAndSwitchesAreIndependent) {
  bus::set_paused(true);
  EXPECT_EQ(bus::is_blocked().second, bus::kPauseReason);
  bus::set_stopped(true);
  EXPECT_EQ(bus::is_blocked(), std::make_pair(true, std::string(bus::kStopReason)));
  EXPECT_TRUE(bus::is_stopped());
  bus::set_stopped(false);
  EXPECT_EQ(bus::is_blocked(), std::make_pair(true, std::string(bus::kPauseReason)));
  bus::set_paused(true);
  auto s = bus::get_state();
  EXPECT_TRUE(s.paused);
  EXPECT_FALSE(s.stopped);
  std::vector<std::string> details;
  for (auto& a : s.actions) {
    EXPECT_EQ(a.kind, "system");
    details.push_back(a.detail);
  }
  EXPECT_EQ(details, (std::vector<std::string>{"일시정지", "정지(킬 스위치)", "정지 해제", "일시정지"}));
  bus::set_paused(false);
  EXPECT_EQ(bus::get_state().actions.back().detail, "재개");
  EXPECT_FALSE(bus::is_blocked().first);
}

TEST_F(Bus, SnapshotIsACopy) {
  bus::log_action("a", "1");
  auto before = bus::get_state();
  bus::log_action("b", "2");
  bus::set_stopped(true);
  EXPECT_EQ(before.actions.size(), 1u);
  EXPECT_FALSE(before.stopped);
}

TEST_F(Bus, ManyThreadsKeepTheRingWhole) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 2000; ++i) {
        bus::log_action("t" + std::to_string(t), std::to_string(i));
        if (i % 100 == 0) bus::set_paused(i % 200 == 0);
        if (i % 50 == 0) (void)bus::get_state();
        (void)bus::is_blocked();
      }
    });
  for (auto& th : threads) th.join();
  auto s = bus::get_state();
  EXPECT_EQ(s.actions.size(), 300u);
  for (std::size_t i = 1; i < s.actions.size(); ++i) EXPECT_LE(s.actions[i - 1].t, s.actions[i].t);
}
