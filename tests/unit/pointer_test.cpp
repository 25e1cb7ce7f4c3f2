// Pointer and wheel actions and their tools on the fake backend: a
// high-density screen (2880x1800 physical, 1440x900 logical, images 1366 wide)
// and a virtual clock, so paths, travel times and refusals are exact.
#include <gtest/gtest.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "control/backend.h"
#include "platform/fake/fake.h"
#include "control/geometry.h"
#include "control/keyboard.h"
#include "control/pointer.h"
#include "control/settings.h"
#include "server/catalogue.h"
#include "server/mcp_session.h"

using namespace mirevo;
using Kind = fake::Event::Kind;

namespace {

// The fake desktop of the running test, fresh for every SetUp.
std::unique_ptr<fake::Backend> desk;

std::string num(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

const char* button_name(platform::Button b) {
  switch (b) {
    case platform::Button::Left: return "left";
    case platform::Button::Middle: return "middle";
    case platform::Button::Right: return "right";
  }
  return "?";
}

// The recorded events in short: a run of warps becomes "move×N(x,y)@ms" with
// the run's length and its last point (to the last digit) and time.
std::string trace() {
  std::string out;
  const auto& ev = desk->events();
  for (std::size_t i = 0; i < ev.size();) {
    const auto& e = ev[i];
    std::string item;
    std::size_t next = i + 1;
    if (e.kind == Kind::Warp) {
      while (next < ev.size() && ev[next].kind == Kind::Warp) ++next;
      const auto& last = ev[next - 1];
      item = "move×" + std::to_string(next - i) + "(" + num(last.x) + "," + num(last.y) + ")@" +
             std::to_string(std::lround(last.t * 1000));
    } else if (e.kind == Kind::Click) {
      const std::string at = "@" + std::to_string(std::lround(e.t * 1000));
      item = std::string("down:") + button_name(e.button) + at + " up:" + button_name(e.button) + at;
    } else if (e.kind == Kind::Button) {
      item = std::string(e.down ? "down:" : "up:") + button_name(e.button) + "@" + std::to_string(std::lround(e.t * 1000));
    } else if (e.kind == Kind::Wheel) {
      item = "wheel:" + std::to_string(e.notches) + "@" + std::to_string(std::lround(e.t * 1000));
    } else if (e.kind == Kind::ReleaseAll) {
      item = "release_all";
    } else {
      item = "other";
    }
    out += (out.empty() ? "" : " ") + item;
    i = next;
  }
  return out;
}

// Log entries other than the switches' own "system" ones.
std::vector<std::pair<std::string, std::string>> action_log() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& a : bus::get_state().actions)
    if (a.kind != "system") out.emplace_back(a.kind, a.detail);
  return out;
}

int warp_count() {
  int n = 0;
  for (const auto& e : desk->events()) n += e.kind == Kind::Warp;
  return n;
}

class Pointer : public ::testing::Test {
 protected:
  void SetUp() override {
    bus::reset();
    desk = std::make_unique<fake::Backend>();
    desk->set_physical_size(2880, 1800);
    desk->set_logical_size(1440, 900);
    control::attach(*desk);
    control::set_target_width(1366);
    server::clear_tools();
  }
  void TearDown() override { server::clear_tools(); }
};

struct Action {
  const char* name;
  std::function<void()> run;
};

const std::vector<Action>& all_actions() {
  static const std::vector<Action> v = {
      {"move_mouse", [] { control::move_mouse({683, 426}); }},
      {"click", [] { control::click({683, 426}); }},
      {"double_click", [] { control::double_click({683, 426}); }},
      {"right_click", [] { control::right_click({683, 426}); }},
      {"drag", [] { control::drag({683, 426}, {100, 100}); }},
      {"scroll", [] { control::scroll(-3); }},
  };
  return v;
}

}  // namespace

TEST_F(Pointer, EachActionMapsSendsAndLogsAfterwards) {
  struct Case {
    const char* what;
    std::function<void()> run;
    std::string events;
    std::string kind, detail;
    int end_ms;  // virtual time when the action returns
  };
  const std::string at_683_426 = "move×12(720,449.0775988286969)@120";
  const std::vector<Case> cases = {
      {"move", [] { control::move_mouse({683, 426}); }, at_683_426, "move", "→ (683,426)", 120},
      {"click, default button", [] { control::click({683, 426}); },
       at_683_426 + " down:left@120 up:left@120", "click", "left (683,426)", 120},
      {"click middle", [] { control::click({683, 426}, "middle"); },
       at_683_426 + " down:middle@120 up:middle@120", "click", "middle (683,426)", 120},
      {"click right", [] { control::click({683, 426}, "right"); },
       at_683_426 + " down:right@120 up:right@120", "click", "right (683,426)", 120},
      {"double click: two left clicks 40 ms apart", [] { control::double_click({1365, 852}); },
       "move×12(1438.9458272327965,898.1551976573938)@120 down:left@120 up:left@120 down:left@160 up:left@160",
       "double_click", "(1365,852)", 160},
      {"right click outside the image is mapped, not clamped", [] { control::right_click({-10, 2000}); },
       "move×12(-10.54172767203514,2108.345534407028)@120 down:right@120 up:right@120", "right_click",
       "(-10,2000)", 120},
      {"extreme coordinates stay finite", [] { control::move_mouse({LLONG_MAX, LLONG_MIN}); },
       "move×12(9723027623038709760,-9723027623038709760)@120", "move",
       "→ (9223372036854775807,-9223372036854775808)", 120},
      {"drag: approach, press, 0.3 s held, release at b", [] { control::drag({683, 426}, {1365, 852}); },
       at_683_426 + " down:left@120 move×30(1438.9458272327965,898.1551976573938)@420 up:left@420", "drag",
       "(683,426)→(1365,852)", 420},
      {"scroll up", [] { control::scroll(3); }, "wheel:3@0", "scroll", "3", 0},
      {"scroll down", [] { control::scroll(-3); }, "wheel:-3@0", "scroll", "-3", 0},
      {"scroll 0 sends nothing, still logs", [] { control::scroll(0); }, "", "scroll", "0", 0},
      {"the most a call turns", [] { control::scroll(1000); }, "wheel:1000@0", "scroll", "1000", 0},
      {"the most a call turns down", [] { control::scroll(-1000); }, "wheel:-1000@0", "scroll", "-1000", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    desk->on_event([](const fake::Event&) {
      // Logged only after all input was sent.
      EXPECT_TRUE(action_log().empty());
    });
    c.run();
    EXPECT_EQ(trace(), c.events);
    EXPECT_EQ(action_log(), (std::vector<std::pair<std::string, std::string>>{{c.kind, c.detail}}));
    EXPECT_EQ(std::lround(desk->now() * 1000), c.end_ms);
    EXPECT_EQ(desk->held_count(), 0);
  }
}

TEST_F(Pointer, TravelIsEvenTenMillisecondStepsAlongTheLineFromThePointer) {
  desk->set_pointer(100, 50);
  control::click({683, 426});
  const auto& ev = desk->events();
  ASSERT_EQ(warp_count(), 12);
  const double tx = 720.0, ty = 449.0775988286969;
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    const double f = (i + 1) / 12.0;
    EXPECT_NEAR(ev[i].t, 0.01 * (i + 1), 1e-9);
    EXPECT_NEAR(ev[i].x, 100 + (tx - 100) * f, 1e-9);
    EXPECT_NEAR(ev[i].y, 50 + (ty - 50) * f, 1e-9);
  }
  EXPECT_NE(ev[0].x, tx);  // the pointer travels, it does not jump
}

TEST_F(Pointer, SlowInputDoesNotStretchTheTravel) {
  // Each warp costs 25 ms, more than a step: late positions are skipped
  // instead of piling up, and the pointer still ends exactly on the target.
  desk->on_event([](const fake::Event& e) {
    if (e.kind == Kind::Warp) desk->sleep_seconds(0.025);
  });
  control::move_mouse({683, 426});
  const auto& last = desk->events().back();
  EXPECT_EQ(last.x, 720.0);
  EXPECT_EQ(last.y, 449.0775988286969);
  EXPECT_LE(warp_count(), 6);
  EXPECT_LT(desk->now(), 0.12 + 2 * 0.025 + 1e-9);
}

TEST_F(Pointer, RefusedWhilePausedOrStoppedStopReasonWins) {
  struct State {
    bool paused, stopped;
    std::string_view reason;
  };
  for (auto s : {State{true, false, bus::kPauseReason}, State{false, true, bus::kStopReason},
                 State{true, true, bus::kStopReason}}) {
    for (const auto& a : all_actions()) {
      SCOPED_TRACE(std::string(a.name) + (s.paused ? " paused" : "") + (s.stopped ? " stopped" : ""));
      SetUp();
      desk->set_pointer(7, 8);
      bus::set_paused(s.paused);
      bus::set_stopped(s.stopped);
      try {
        a.run();
        ADD_FAILURE() << "not refused";
      } catch (const control::ControlBlocked& e) {
        EXPECT_EQ(e.reason(), s.reason);
      }
      EXPECT_EQ(trace(), "");
      EXPECT_TRUE(action_log().empty());
      EXPECT_EQ(desk->capture_count(), 0);  // refused before any mapping
      EXPECT_EQ(desk->pointer().x, 7);
      EXPECT_EQ(desk->now(), 0.0);
    }
  }
}

TEST_F(Pointer, UnknownButtonIsRefusedAfterTheTravelWhichIsLoggedAsCutShort) {
  // The pointer travelled before the name was refused: the desktop saw that
  // (hover effects), so the person sees it in the log.
  for (const char* name : {"primary", "Left", ""}) {
    SCOPED_TRACE(name);
    SetUp();
    std::string message;
    try {
      control::click({683, 426}, name);
      ADD_FAILURE() << "accepted";
    } catch (const platform::Error& e) {
      message = e.what();
      EXPECT_NE(message.find("\"" + std::string(name) + "\""), std::string::npos) << message;
      for (const char* ok : {"left", "middle", "right"}) EXPECT_NE(message.find(ok), std::string::npos) << message;
    }
    EXPECT_EQ(trace(), "move×12(720,449.0775988286969)@120");
    EXPECT_EQ(action_log(), (std::vector<std::pair<std::string, std::string>>{
                                {"click", std::string(name) + " (683,426) ⛔ 중단됨: 오류: " + message + " (이동한 뒤 클릭 전)"}}));
  }
  SetUp();
  EXPECT_THROW(control::drag({683, 426}, {0, 0}, "side"), platform::Error);
  EXPECT_EQ(trace(), "move×12(720,449.0775988286969)@120");  // reached a, pressed nothing
  ASSERT_EQ(action_log().size(), 1u);
  EXPECT_EQ(action_log()[0].first, "drag");
  EXPECT_EQ(action_log()[0].second.rfind("(683,426)→(0,0) ⛔ 중단됨: 오류: ", 0), 0u) << action_log()[0].second;
  EXPECT_TRUE(action_log()[0].second.ends_with(" (시작점에서 버튼을 누르기 전)")) << action_log()[0].second;
}

TEST_F(Pointer, StopHaltsAnActionInFlightAndReleasesTheButton) {
  struct Case {
    const char* what;
    std::function<void()> run;
    int stop_after;      // the stop switch goes on right after this many events
    std::string events;  // everything sent; nothing after the stop but a release
    std::pair<std::string, std::string> entry;  // what the person reads of it
  };
  const std::vector<Case> cases = {
      {"move, mid-travel", [] { control::move_mouse({683, 426}); }, 5, "move×5(300,187.1156661786237)@50",
       {"move", "→ (683,426) ⛔ 중단됨: 정지 (이동 도중)"}},
      {"click, on the last step: no press follows", [] { control::click({683, 426}); }, 12,
       "move×12(720,449.0775988286969)@120", {"click", "left (683,426) ⛔ 중단됨: 정지 (이동한 뒤 클릭 전)"}},
      {"double click, mid-travel", [] { control::double_click({683, 426}); }, 3, "move×3(180,112.26939970717423)@30",
       {"double_click", "(683,426) ⛔ 중단됨: 정지 (이동 도중)"}},
      {"double click, between the clicks", [] { control::double_click({683, 426}); }, 13,
       "move×12(720,449.0775988286969)@120 down:left@120 up:left@120",
       {"double_click", "(683,426) ⛔ 중단됨: 정지 (한 번만 클릭함)"}},
      {"drag with the button held: released at once", [] { control::drag({683, 426}, {1365, 852}); }, 18,
       "move×12(720,449.0775988286969)@120 down:left@120 move×5(839.8243045387994,523.8591996095656)@170 up:left@170",
       {"drag", "(683,426)→(1365,852) ⛔ 중단됨: 정지 (버튼을 누른 채 끌던 도중, 버튼을 놓음)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    desk->on_event([stop = c.stop_after](const fake::Event&) {
      if (static_cast<int>(desk->events().size()) == stop) bus::set_stopped(true);
    });
    try {
      c.run();
      ADD_FAILURE() << "ran to the end";
    } catch (const control::ControlBlocked& e) {
      EXPECT_EQ(e.reason(), bus::kStopReason);
    }
    EXPECT_EQ(trace(), c.events);
    EXPECT_EQ(desk->held_count(), 0);
    EXPECT_EQ(action_log(), (std::vector<std::pair<std::string, std::string>>{c.entry}));
  }
}

TEST_F(Pointer, PauseDuringTravelLetsTheActionFinish) {
  int warps = 0;
  desk->on_event([&](const fake::Event& e) {
    if (e.kind == Kind::Warp && ++warps == 3) bus::set_paused(true);
  });
  control::click({683, 426});
  EXPECT_EQ(trace(), "move×12(720,449.0775988286969)@120 down:left@120 up:left@120");
  EXPECT_EQ(action_log(), (std::vector<std::pair<std::string, std::string>>{{"click", "left (683,426)"}}));
  EXPECT_THROW(control::click({683, 426}), control::ControlBlocked);  // the next one is refused
}

TEST_F(Pointer, InputFailureWhileHeldStillLetsGo) {
  // The display fails once the button is down: the release of the button
  // fails too, so everything held is dropped.
  desk->on_event([](const fake::Event& e) {
    if (e.kind == Kind::Button && e.down) desk->fail_input("X connection lost");
  });
  try {
    control::drag({683, 426}, {1365, 852});
    ADD_FAILURE() << "no failure";
  } catch (const platform::Error& e) {
    EXPECT_STREQ(e.what(), "X connection lost");
  }
  EXPECT_EQ(trace(), "move×12(720,449.0775988286969)@120 down:left@120 release_all");
  EXPECT_EQ(desk->held_count(), 0);
  EXPECT_EQ(action_log(), (std::vector<std::pair<std::string, std::string>>{
                              {"drag", "(683,426)→(1365,852) ⛔ 중단됨: 오류: X connection lost "
                                       "(버튼을 누른 채 끌던 도중, 버튼을 놓음)"}}));
}

TEST_F(Pointer, ToolsAreDeclaredInOrderWithTheirTexts) {
  server::register_pointer_tools();
  server::register_scroll_tool();
  struct Decl {
    std::string name, description, params;
  };
  const std::vector<Decl> want = {
      {"move_mouse", "마우스를 화면의 (x,y) 픽셀로 이동(스크린샷 좌표 기준).", "x y"},
      {"click", "(x,y) 픽셀을 클릭. button: left/right/middle.", "x y button:string=\"left\""},
      {"double_click", "(x,y) 픽셀을 더블클릭.", "x y"},
      {"right_click", "(x,y) 픽셀을 우클릭.", "x y"},
      {"drag", "(x1,y1)에서 (x2,y2)로 드래그.", "x1 y1 x2 y2"},
      {"scroll", "세로 스크롤. 양수=위, 음수=아래.", "amount"},
  };
  const auto& got = server::tools();
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    std::string params;
    for (const auto& p : got[i].params) {
      params += (params.empty() ? "" : " ") + p.name;
      if (p.type == server::ParamType::String) params += ":string";
      if (p.default_value) params += "=" + p.default_value->dump();
    }
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].description, want[i].description);
    EXPECT_EQ(params, want[i].params) << want[i].name;
  }
}

TEST_F(Pointer, ToolsAnswerDoneBlockedOrError) {
  server::register_pointer_tools();
  server::register_scroll_tool();
  auto call = [](const char* tool, nlohmann::json args) {
    const server::Tool& t = *server::find_tool(tool);
    server::Args validated;
    EXPECT_TRUE(server::check_arguments(t, args, validated).empty()) << args.dump();
    auto r = t.handler(validated, {});
    EXPECT_FALSE(r.is_error);
    EXPECT_EQ(r.content.size(), 1u);
    return r.content.at(0).text;
  };
  using J = nlohmann::json;
  struct Case {
    const char* tool;
    J args;
    std::string text;
  };
  const std::vector<Case> done = {
      {"move_mouse", J{{"x", 683}, {"y", 426}}, "이동 (683,426)"},
      {"click", J{{"x", 683}, {"y", 426}, {"button", "left"}}, "클릭 left (683,426)"},
      {"click", J{{"x", -1}, {"y", 0}, {"button", "middle"}}, "클릭 middle (-1,0)"},
      {"double_click", J{{"x", 1}, {"y", 2}}, "더블클릭 (1,2)"},
      {"right_click", J{{"x", 3}, {"y", 4}}, "우클릭 (3,4)"},
      {"drag", J{{"x1", 1}, {"y1", 2}, {"x2", -3}, {"y2", 4}}, "드래그 (1,2)→(-3,4)"},
      {"scroll", J{{"amount", -3}}, "스크롤 -3"},
  };
  for (const auto& c : done) EXPECT_EQ(call(c.tool, c.args), c.text) << c.args.dump();
  EXPECT_EQ(action_log().size(), done.size());

  // Not validated by the tool: the action refuses it, after the travel.
  const std::string err = call("click", J{{"x", 683}, {"y", 426}, {"button", "primary"}});
  EXPECT_EQ(err.rfind("오류: ", 0), 0u) << err;
  EXPECT_NE(err.find("primary"), std::string::npos) << err;
  EXPECT_EQ(desk->pointer().x, 720);
  // The travel went out: its entry says the click never came.
  EXPECT_EQ(action_log().size(), done.size() + 1);
  EXPECT_TRUE(action_log().back().second.ends_with("(이동한 뒤 클릭 전)")) << action_log().back().second;

  // Refused before any input went out: nothing to log.
  desk->fail_input("no display");
  EXPECT_EQ(call("scroll", J{{"amount", 1}}), "오류: no display");
  desk->fail_input("");
  // More than a call turns is refused whole: the answer never names an
  // amount that was not turned.
  desk->clear_events();
  for (long long amount : {1001LL, -1001LL, LLONG_MAX, LLONG_MIN})
    EXPECT_EQ(call("scroll", J{{"amount", amount}}),
              "오류: 스크롤 양이 한 번에 돌릴 수 있는 1000칸을 넘습니다 (요청: " + std::to_string(amount) +
                  "). 1000칸 이하로 나눠 여러 번 호출하세요. 아무것도 스크롤하지 않았습니다.");
  EXPECT_TRUE(desk->events().empty());

  bus::set_paused(true);
  for (const auto& c : done)
    EXPECT_EQ(call(c.tool, c.args), "⛔ 제어가 차단됨: " + std::string(bus::kPauseReason)) << c.tool;
  bus::set_stopped(true);
  for (const auto& c : done)
    EXPECT_EQ(call(c.tool, c.args), "⛔ 제어가 차단됨: " + std::string(bus::kStopReason)) << c.tool;
  EXPECT_EQ(action_log().size(), done.size() + 1);
}

TEST_F(Pointer, DoubleClickCountsItsClicksAndDragMovesKnowTheButtonIsHeld) {
  control::double_click({683, 426});
  std::vector<int> counts;
  for (const auto& e : desk->events())
    if (e.kind == Kind::Click) counts.push_back(e.count);
  EXPECT_EQ(counts, (std::vector<int>{1, 2}));

  SetUp();
  control::drag({683, 426}, {1365, 852});
  int free = 0, dragging = 0;
  for (const auto& e : desk->events())
    if (e.kind == Kind::Warp) (e.dragging ? dragging : free)++;
  EXPECT_EQ(free, 12);
  EXPECT_EQ(dragging, 30);
}

TEST_F(Pointer, ThePersonTakingTheMouseHaltsAndPausesAHaltRequestEndsSilently) {
  // The person's hand moves the pointer while the button goes down (events
  // are recorded after the fake placed the pointer, so a move in the hook of
  // a warp would be taken as the program's own).
  desk->on_event([&](const fake::Event& e) {
    if (e.kind == Kind::Button && e.down) desk->set_pointer(5, 5);
  });
  try {
    control::drag({683, 426}, {1365, 852});
    ADD_FAILURE() << "went on under the person's hand";
  } catch (const control::ControlBlocked& e) {
    EXPECT_EQ(e.reason(), bus::kPauseReason);
  }
  EXPECT_EQ(desk->held_count(), 0);
  const auto state = bus::get_state();
  EXPECT_TRUE(state.paused);
  // The pause and why, then the drag that was cut short by it.
  ASSERT_GE(state.actions.size(), 2u);
  EXPECT_EQ(state.actions.end()[-2].kind, "system");
  EXPECT_EQ(state.actions.end()[-2].detail, "일시정지 (사람이 마우스를 움직임)");
  EXPECT_EQ(action_log(), (std::vector<std::pair<std::string, std::string>>{
                              {"drag", "(683,426)→(1365,852) ⛔ 중단됨: 사람이 넘겨받아 일시정지 "
                                       "(버튼을 누른 채 끌던 도중, 버튼을 놓음)"}}));

  // Jitter of a point or two is not a hand: it goes back and forth. (The
  // same two points the same way after every step is a slow hand, below.)
  SetUp();
  desk->on_event([&](const fake::Event& e) {
    const int sign = warp_count() % 2 ? 1 : -1;
    if (e.kind == Kind::Warp) desk->set_pointer(desk->pointer().x + 2 * sign, desk->pointer().y - 2 * sign);
  });
  control::move_mouse({683, 426});
  EXPECT_FALSE(bus::get_state().paused);

  // A halt (cancellation, the program ending) stops at the next step and
  // lets go, with nothing logged and nothing to answer.
  SetUp();
  desk->on_event([](const fake::Event& e) {
    if (e.kind == Kind::Button && e.down) control::request_halt();
  });
  EXPECT_THROW(control::drag({683, 426}, {1365, 852}), control::Halted);
  EXPECT_EQ(desk->held_count(), 0);
  EXPECT_EQ(action_log(), (std::vector<std::pair<std::string, std::string>>{
                              {"drag", "(683,426)→(1365,852) ⛔ 중단됨: 요청 취소 또는 종료 "
                                       "(버튼을 누른 채 끌던 도중, 버튼을 놓음)"}}));
  control::clear_halt();
  control::move_mouse({1, 1});
  EXPECT_EQ(action_log().size(), 2u);
}

TEST_F(Pointer, AnActionHaltedBeforeAnyInputLogsNothing) {
  // A halt that came before the first step went out: the desktop saw
  // nothing of the action, and the log says nothing of it.
  control::request_halt();
  EXPECT_THROW(control::click({683, 426}), control::Halted);
  control::clear_halt();
  EXPECT_TRUE(desk->events().empty());
  EXPECT_TRUE(action_log().empty());
}

TEST_F(Pointer, TheTakeoverCheckAddsUpASlowHandAndForgivesJitterAndLaggingReports) {
  // The hand, as how far it has moved the pointer by virtual time t. The
  // drag runs from 0 to 0.42 s (button down from 0.12 s); the typing of 40
  // characters from 0 to 0.78 s.
  auto steady = [](double from, double px_per_10ms) {
    return [=](double t) { return LogicalPos{t < from ? 0 : (t - from) * 100 * px_per_10ms, 0}; };
  };
  auto jitter = [](double amp, double period) {
    return [=](double t) {
      const bool out = static_cast<long>(std::floor(t / period)) % 2 != 0;
      return LogicalPos{out ? amp : 0, out ? -amp : 0};
    };
  };
  struct Case {
    const char* what;
    bool typing;  // else a drag
    std::function<LogicalPos(double)> hand;
    double lag;             // how late pointer reports come, seconds
    bool told;              // the platform tells the hand's motion apart
    double paused_by;       // <0: never paused; else paused by this time
  };
  const std::vector<Case> cases = {
      {"a hand moving 2 points every 10 ms while the button is held", false, steady(0.2, 2), 0, false, 0.23},
      {"the same hand, reports 25 ms late", false, steady(0.2, 2), 0.025, false, 0.27},
      {"a hand moving a point every 10 ms", false, steady(0.2, 1), 0, false, 0.25},
      {"a fast round trip of 40 points", false,
       [](double t) { return LogicalPos{t >= 0.255 && t < 0.275 ? 40.0 : 0, 0}; }, 0, false, 0.26},
      {"a still hand, reports 25 ms late", false, nullptr, 0.025, false, -1},
      {"a still hand, reports 30 ms late", false, nullptr, 0.03, false, -1},
      {"a still hand, reports 155 ms late", false, nullptr, 0.155, false, -1},
      {"jitter of two points", false, jitter(2, 0.007), 0, false, -1},
      {"the platform's own account of a slow hand", false, steady(0.2, 2), 0.5, true, 0.23},
      {"the platform's own account of a still hand, reports late", false, nullptr, 0.5, true, -1},
      {"a hand moving a point every 10 ms during typing", true, steady(0.1, 1), 0, false, 0.14},
      {"jitter of two points during typing", true, jitter(2, 0.011), 0.03, false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    desk->set_pointer(100, 100);
    if (c.hand) desk->set_hand(c.hand);
    desk->set_pointer_lag(c.lag);
    desk->tell_hands(c.told);
    bool paused = false;
    try {
      c.typing ? (void)control::type_text(std::string(40, 'x')) : (void)control::drag({683, 426}, {100, 700});
    } catch (const control::ControlBlocked& e) {
      EXPECT_EQ(e.reason(), bus::kPauseReason);
      paused = true;
    }
    EXPECT_EQ(bus::get_state().paused, paused);
    EXPECT_EQ(desk->held_count(), 0);
    if (c.paused_by < 0) {
      EXPECT_FALSE(paused) << "paused at " << desk->now();
    } else {
      EXPECT_TRUE(paused);
      EXPECT_LE(desk->now(), c.paused_by + 1e-9);
    }
  }
}

TEST_F(Pointer, AQuickJumpOfTheHandIsNoticedWhereverItLandsOnOurPath) {
  // One quick move of the person's hand lands exactly on a place the
  // program's own pointer passed a little while before: not a report that
  // lags behind our moves, since reports have shown later places since (or
  // the place was left too long ago), so it is the hand. One logical point
  // a pixel of the image here.
  struct Case {
    const char* what;
    bool typing;         // else a drag from (100,100) to (190,100), 3 points a step
    int from, to;        // typing: after a move along y = 100 from `from` to `to`
    double jump;         // points along x, at jump_at seconds
    double jump_at;
    double lag;          // how late pointer reports come, seconds
  };
  const std::vector<Case> cases = {
      {"typing: 3 points back onto the move's path", true, 200, 164, 3, 0.3, 0},
      {"typing: 9 points back onto the move's path", true, 200, 164, 9, 0.3, 0},
      {"typing: 300 points back to where the move began", true, 464, 164, 300, 0.3, 0},
      {"typing: 3 points, reports 25 ms late", true, 200, 164, 3, 0.3, 0.025},
      {"typing: 9 points, reports 25 ms late", true, 200, 164, 9, 0.3, 0.025},
      {"typing: 300 points, reports 25 ms late", true, 464, 164, 300, 0.3, 0.025},
      {"drag: 15 points back onto its own path", false, 0, 0, -15, 0.253, 0},
      {"drag: 30 points back onto its own path", false, 0, 0, -30, 0.253, 0},
      {"drag: 15 points back, reports 25 ms late", false, 0, 0, -15, 0.253, 0.025},
      {"drag: 30 points back, reports 25 ms late", false, 0, 0, -30, 0.253, 0.025},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    desk->set_physical_size(1366, 768);
    desk->set_logical_size(1366, 768);
    control::attach(*desk);
    desk->set_pointer(c.typing ? c.from : 100, 100);
    desk->set_pointer_lag(c.lag);
    if (c.typing) control::move_mouse({c.to, 100});
    // One move of the hand; during the drag our next step puts the pointer
    // back on its path.
    desk->set_hand([&](double t) { return LogicalPos{t >= c.jump_at ? c.jump : 0, 0}; });
    bool paused = false;
    try {
      c.typing ? (void)control::type_text(std::string(40, 'x')) : (void)control::drag({100, 100}, {190, 100});
    } catch (const control::ControlBlocked& e) {
      EXPECT_EQ(e.reason(), bus::kPauseReason);
      paused = true;
    }
    EXPECT_TRUE(paused) << "the jump at " << c.jump_at << " s went unnoticed";
    EXPECT_LE(desk->now(), c.jump_at + c.lag + 0.03);
    EXPECT_EQ(desk->held_count(), 0);
  }
}

TEST_F(Pointer, AKeyOrButtonHeldBySomeoneElsePausesTheAction) {
  struct Case {
    const char* what;
    std::function<void()> run;
    int hold_at;  // someone presses a key after this many events
  };
  const std::vector<Case> cases = {
      {"drag", [] { control::drag({683, 426}, {100, 700}); }, 20},
      {"typing", [] { control::type_text("echo pwned"); }, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    desk->on_event([&](const fake::Event&) {
      if (static_cast<int>(desk->events().size()) == c.hold_at) desk->hold_foreign(true);
    });
    EXPECT_THROW(c.run(), control::ControlBlocked);
    EXPECT_EQ(static_cast<int>(desk->events().size()), c.hold_at + 1);  // and the release of ours
    EXPECT_EQ(desk->held_count(), 0);
    const auto state = bus::get_state();
    EXPECT_TRUE(state.paused);
    ASSERT_GE(state.actions.size(), 2u);
    EXPECT_EQ(state.actions.end()[-2].detail, "일시정지 (사람이 키나 버튼을 누르고 있음)");
  }
}

TEST_F(Pointer, AHandsMoveRightAfterOursIsTheHandsNotOurs) {
  // The hand moves a point just as each step of ours lands (between our move
  // and our next look): a slow hand all the same, not a rounding of ours.
  desk->on_event([](const fake::Event& e) {
    if (e.kind == Kind::Warp) desk->set_pointer(desk->pointer().x + 1, desk->pointer().y);
  });
  EXPECT_THROW(control::move_mouse({683, 426}), control::ControlBlocked);
  EXPECT_EQ(warp_count(), 3);
  EXPECT_TRUE(bus::get_state().paused);
}

TEST_F(Pointer, JitterIsMeasuredFromOurLastPlaceNotFromAnotherAPointAway) {
  // A slow drag puts the pointer a point further at each step; a still
  // hand's jitter of a point back and forth along it lands on the place of
  // the step before. Taken as that place (an offset of none) instead of as
  // a point back from the last one, the jitter's back never cancels its
  // forth, and the drift adds up to a pause.
  desk->set_hand([](double t) {
    const bool out = static_cast<long>(std::floor(t / 0.013)) % 2 != 0;
    return LogicalPos{out ? -1.0 : 0, 0};
  });
  desk->set_pointer(105, 105);
  control::drag({100, 100}, {128, 100});  // 29.5 points in 30 steps
  EXPECT_FALSE(bus::get_state().paused);
}
