// The Mac's takeover watch and permissions, checked here where no Mac runs:
// the account of the person's hands as the event tap feeds it (a slow
// trackpad, a scroll), the person's scroll pausing an action on the fake
// backend, what the tap listens to without Input Monitoring, and what
// `mirevo --check` and a refused tool say.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "control/backend.h"
#include "control/guard.h"
#include "control/keyboard.h"
#include "control/pointer.h"
#include "control/settings.h"
#include "platform/fake/fake.h"
#include "platform/macos/mac_logic.h"

using namespace mirevo;
using namespace mirevo::platform::macos;

namespace {

const auto kNothingDown = [](auto) { return false; };
const auto kAllDown = [](auto) { return true; };

}  // namespace

TEST(MacHands, ASlowTrackpadAddsUpAndAScrollIsTheHand) {
  HandsAccount hands;
  // A trackpad moved slowly: a fraction of a point per event, which whole
  // points would have made nothing of.
  for (int i = 0; i < 10; ++i) hands.moved(0.4, -0.3);
  HandsAccount::Taken t = hands.take(kNothingDown, kNothingDown);
  EXPECT_NEAR(t.dx, 4.0, 1e-9);
  EXPECT_NEAR(t.dy, -3.0, 1e-9);
  EXPECT_FALSE(t.scrolled);
  t = hands.take(kNothingDown, kNothingDown);
  EXPECT_EQ(t.dx, 0);  // taken once

  struct Case {
    const char* what;
    double vertical, horizontal;
    bool momentum;
    bool scrolled;
  };
  const Case cases[] = {
      {"a wheel's notch", 1, 0, false, true},
      {"fingers scrolling sideways", 0, -0.25, false, true},
      {"the glide after a flick", 12, 0, true, false},
      {"fingers resting on the trackpad", 0, 0, false, false},
  };
  for (const Case& c : cases) {
    hands.scrolled(c.vertical, c.horizontal, c.momentum);
    EXPECT_EQ(hands.take(kNothingDown, kNothingDown).scrolled, c.scrolled) << c.what;
  }

  // Keys and buttons: held until up, or until the system says they are up
  // (an up the tap missed); Caps Lock locks, it is not held.
  hands.key(0x00, true);
  hands.button(1, true);
  hands.modifier(0x38);  // Shift down
  hands.modifier(0x39);  // Caps Lock
  EXPECT_TRUE(hands.take(kAllDown, kAllDown).holding);
  hands.key(0x00, false);
  hands.button(1, false);
  EXPECT_TRUE(hands.take(kAllDown, kAllDown).holding);  // Shift still down
  hands.modifier(0x38);                                 // Shift up
  EXPECT_FALSE(hands.take(kAllDown, kAllDown).holding);
  hands.key(0x01, true);
  hands.button(4, true);
  EXPECT_FALSE(hands.take(kNothingDown, kNothingDown).holding);
}

TEST(MacHands, ThePersonsScrollPausesTheActionWhereThePlatformTellsIt) {
  struct Case {
    const char* what;
    std::function<void()> run;
    int scroll_at;  // the person scrolls after this many events
  };
  const std::vector<Case> cases = {
      {"typing", [] { control::type_text("echo hello there"); }, 4},
      {"drag", [] { control::drag({683, 426}, {100, 700}); }, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bus::reset();
    fake::Backend desk;
    desk.set_physical_size(2880, 1800);
    desk.set_logical_size(1440, 900);
    control::attach(desk);
    control::set_target_width(1366);
    desk.scroll_by_hand();  // before the action: not this action's business
    desk.on_event([&](const fake::Event&) {
      if (static_cast<int>(desk.events().size()) == c.scroll_at) desk.scroll_by_hand();
    });
    EXPECT_THROW(c.run(), control::ControlBlocked);
    EXPECT_EQ(desk.held_count(), 0);
    const auto state = bus::get_state();
    EXPECT_TRUE(state.paused);
    ASSERT_GE(state.actions.size(), 2u);
    EXPECT_EQ(state.actions.end()[-2].detail, "일시정지 (사람이 스크롤함)");
  }
  bus::reset();
}

TEST(MacHands, AHandMovingLessThanAPointAtATimePausesWhereThePlatformTellsIt) {
  // As the tap now reports it: 0.4 points every 10 ms, each move less than
  // a point, which the control layer adds up like any other.
  bus::reset();
  fake::Backend desk;
  desk.set_physical_size(2880, 1800);
  desk.set_logical_size(1440, 900);
  control::attach(desk);
  control::set_target_width(1366);
  desk.tell_hands(true);
  desk.set_hand([](double t) { return LogicalPos{0.4 * std::floor(t / 0.01), 0}; });
  EXPECT_THROW(control::drag({683, 426}, {100, 700}), control::ControlBlocked);
  EXPECT_TRUE(bus::get_state().paused);
  EXPECT_LE(desk.now(), 0.2);
  bus::reset();
}

TEST(MacHands, WithoutInputMonitoringTheTapWatchesThePointerAloneAndSaysSo) {
  EXPECT_TRUE(tap_plan(true).keys);
  EXPECT_TRUE(tap_plan(true).note.empty());
  const TapPlan without = tap_plan(false);
  EXPECT_FALSE(without.keys);
  EXPECT_NE(without.note.find("입력 모니터링"), std::string::npos);
}

TEST(MacPermissions, EachPermissionIsToldAndPostingRefusedIsARefusal) {
  // Accessibility alone is not enough: posting is a grant of its own.
  EXPECT_FALSE(input_refusal({true, true}));
  const auto no_ax = input_refusal({false, true});
  ASSERT_TRUE(no_ax);
  EXPECT_EQ(no_ax->kind, platform::ErrorKind::Permission);
  EXPECT_NE(std::string(no_ax->what()).find("손쉬운 사용"), std::string::npos);
  const auto no_post = input_refusal({true, false});
  ASSERT_TRUE(no_post);
  EXPECT_EQ(no_post->kind, platform::ErrorKind::Permission);
  EXPECT_EQ(std::string(no_post->what()), post_events_message());

  PermissionState all;
  all.input = {true, true};
  all.listen_events = true;
  std::vector<platform::CheckItem> items = permission_items(all);
  ASSERT_EQ(items.size(), 3u);
  for (const auto& i : items) EXPECT_TRUE(i.ok) << i.text;
  EXPECT_TRUE(items[0].needed && items[1].needed);
  EXPECT_FALSE(items[2].needed);  // the watch does without keys

  PermissionState none;
  none.quarantine = "0083;65a1b2c3;Claude;01234567-89AB-CDEF-0123-456789ABCDEF";
  none.folder = "/Users/me/Library/Application Support/Claude/Claude Extensions/it's mirevo/server";
  items = permission_items(none);
  ASSERT_EQ(items.size(), 4u);
  for (const auto& i : items) EXPECT_FALSE(i.ok) << i.text;
  EXPECT_EQ(items[1].text, post_events_message());
  EXPECT_NE(items[2].text.find("입력 모니터링"), std::string::npos);
  // Quarantine named, with who downloaded it and the command that lifts it,
  // the folder quoted for the shell whatever it holds.
  EXPECT_NE(items[3].text.find("com.apple.quarantine, Claude에서 받음"), std::string::npos) << items[3].text;
  EXPECT_NE(items[3].text.find("xattr -dr com.apple.quarantine '/Users/me/Library/Application Support/Claude/"
                               "Claude Extensions/it'\\''s mirevo/server'"),
            std::string::npos)
      << items[3].text;
  EXPECT_FALSE(items[3].needed);
  EXPECT_NE(quarantine_message("0081;5f", "/x").find("(com.apple.quarantine)"), std::string::npos);
}
