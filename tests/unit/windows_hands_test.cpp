// The Windows backend's account of the person's hands, fed as its low-level
// hooks feed it: pointer moves in the order the system applies them, and
// presses, each ours or not.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "platform/windows/hands_account.h"

using namespace mirevo::platform::windows;
using Device = HandsAccount::Device;

namespace {

// What the system says is down now.
auto all_down = [](Device, unsigned) { return true; };

TEST(WindowsHands, OurEventsAreInjectedAndMarked) {
  struct Case {
    bool injected;
    std::uintptr_t extra;
    bool ours;
  } cases[] = {
      {true, kOurMark, true},
      {true, 0, false},             // another program's injection: a remote-control tool, say
      {true, kOurMark + 1, false},
      {false, kOurMark, false},     // a device's own event, whatever it carries
      {false, 0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_ours(c.injected, c.extra), c.ours) << c.injected << " " << c.extra;
}

TEST(WindowsHands, ThePersonsMotionIsMeasuredFromWhereverThePointerWas) {
  HandsAccount a;
  a.start({100, 100});
  a.pointer({103, 101}, false);  // the hand: +3, +1
  a.pointer({500, 400}, true);   // ours, however far, is not the hand's
  a.pointer({498, 404}, false);  // the hand again, from where we put it: -2, +4
  a.pointer({600, 400}, true);
  HandsAccount::Taken t = a.take(all_down);
  EXPECT_DOUBLE_EQ(t.dx, 1);
  EXPECT_DOUBLE_EQ(t.dy, 5);
  // Taken once: the next take starts from nothing.
  t = a.take(all_down);
  EXPECT_DOUBLE_EQ(t.dx, 0);
  EXPECT_DOUBLE_EQ(t.dy, 0);
  a.pointer({590, 410}, false);
  t = a.take(all_down);
  EXPECT_DOUBLE_EQ(t.dx, -10);
  EXPECT_DOUBLE_EQ(t.dy, 10);
}

// A still hand trembles back and forth: its moves cancel out, where a
// steady hand's add up however small each one is.
TEST(WindowsHands, MotionAddsUpWithItsSigns) {
  HandsAccount still, steady;
  still.start({200, 200});
  steady.start({200, 200});
  for (long i = 0; i < 20; ++i) {
    // A drag of ours, the hand's motion added to each of its places.
    still.pointer({200 + 10 * i, 200}, true);
    still.pointer({200 + 10 * i + (i % 2 ? -1 : 1), 200 + (i % 2 ? 1 : -1)}, false);
    steady.pointer({200 + 10 * i, 200}, true);
    steady.pointer({200 + 10 * i, 201}, false);
  }
  const HandsAccount::Taken trembled = still.take(all_down), moved = steady.take(all_down);
  EXPECT_DOUBLE_EQ(trembled.dx, 0);
  EXPECT_DOUBLE_EQ(trembled.dy, 0);
  EXPECT_DOUBLE_EQ(moved.dx, 0);
  EXPECT_DOUBLE_EQ(moved.dy, 20);
}

TEST(WindowsHands, WithoutAStartTheFirstMoveOnlySetsThePlace) {
  HandsAccount a;
  a.pointer({700, 700}, false);
  a.pointer({702, 700}, false);
  EXPECT_DOUBLE_EQ(a.take(all_down).dx, 2);
}

TEST(WindowsHands, HoldingIsWhatThePersonPressedAndStillHolds) {
  HandsAccount a;
  EXPECT_FALSE(a.take(all_down).holding);
  a.press(Device::Key, 0x10, true, true);  // our Shift
  a.press(Device::Button, 1, true, true);  // our left button
  EXPECT_FALSE(a.take(all_down).holding);
  a.press(Device::Key, 0xA0, true, false);  // the person's left Shift
  a.press(Device::Key, 0xA0, true, false);  // and its repeat
  EXPECT_TRUE(a.take(all_down).holding);
  // Our release of a key leaves the person's hold alone.
  a.press(Device::Key, 0xA0, false, true);
  EXPECT_TRUE(a.take(all_down).holding);
  a.press(Device::Key, 0xA0, false, false);
  EXPECT_FALSE(a.take(all_down).holding);
  a.press(Device::Button, 3, true, false);
  EXPECT_TRUE(a.take(all_down).holding);
  a.press(Device::Button, 3, false, false);
  EXPECT_FALSE(a.take(all_down).holding);
}

// The system takes a slow hook away for a while: a release it did not see
// must not hold control up for good. What the system says is down decides.
TEST(WindowsHands, AMissedReleaseGoesWhenTheSystemSaysUp) {
  HandsAccount a;
  a.press(Device::Key, 0x41, true, false);
  a.press(Device::Button, 1, true, false);
  std::set<std::pair<Device, unsigned>> down{{Device::Key, 0x41}, {Device::Button, 1}};
  auto system = [&](Device d, unsigned id) { return down.count({d, id}) > 0; };
  EXPECT_TRUE(a.take(system).holding);
  down.erase({Device::Key, 0x41});
  EXPECT_TRUE(a.take(system).holding);  // the button still
  down.clear();
  EXPECT_FALSE(a.take(system).holding);
  // Gone for good: the system saying down again later is someone else's press.
  down.insert({Device::Key, 0x41});
  EXPECT_FALSE(a.take(system).holding);
}

}  // namespace
