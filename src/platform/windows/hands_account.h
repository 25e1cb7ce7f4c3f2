// The person's own hands as Windows' low-level hooks see them: every pointer
// move, button and key of the desktop, in the order the system applies
// them, each either ours or the person's. What the person moved the pointer
// since the last look is added up here, and what they hold down is kept.
// Plain C++ (no Windows types), so the Linux tests reach it;
// windows_hands.cpp feeds it from the hooks, on the hooks' thread, under
// its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <utility>

namespace mirevo::platform::windows {

// A point of the virtual desktop in physical pixels, as the hooks report
// where the pointer goes.
struct ScreenPixel {
  long x = 0, y = 0;
};

// Every event we send carries this in its extra information (dwExtraInfo),
// which the hooks see. Ours is an event the system flags as injected that
// carries it: the person's are the devices' own and what other programs
// inject (a remote-control tool, an on-screen keyboard), the person's doing
// as much as a mouse is.
inline constexpr std::uintptr_t kOurMark = 0x6d697265766f;  // "mirevo"
constexpr bool is_ours(bool injected, std::uintptr_t extra) { return injected && extra == kOurMark; }

class HandsAccount {
 public:
  enum class Device { Key, Button };

  // Where the pointer is as the hooks begin: the first move the person
  // makes is measured from here.
  void start(ScreenPixel at) { last_ = at; }
  // The pointer goes to `to`. The system puts the person's move where the
  // pointer is plus the hand's motion, so the motion is `to` less the
  // place of the move before it, whoever made that one.
  void pointer(ScreenPixel to, bool ours);
  // A key (by virtual-key code) or button (1 left, 2 middle, 3 right, 4 and
  // 5 the side buttons) goes down or up. Ours leave the person's alone.
  void press(Device device, unsigned id, bool down, bool ours);

  struct Taken {
    double dx = 0, dy = 0;  // physical pixels, with their signs, since the last take
    bool holding = false;   // a key or button the person pressed is still down
  };
  // Hands over what the person moved since the last take, and whether they
  // hold anything. `down(device, id)` is what the system says of a press
  // now: one whose release the hooks missed (the system drops a hook that
  // answers too slowly, for a while) is let go of when it says up.
  Taken take(const std::function<bool(Device, unsigned)>& down);

 private:
  std::optional<ScreenPixel> last_;
  double dx_ = 0, dy_ = 0;
  std::set<std::pair<Device, unsigned>> held_;
};

}  // namespace mirevo::platform::windows
