// Posting input on a Mac: the process's one event source, whose events all
// carry our mark, and the pointer and its buttons. Objective-C++ only; the
// acting calls run on the main queue (the backend hops there).
#pragma once

#include <CoreGraphics/CoreGraphics.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/macos/mac_logic.h"
#include "platform/platform.h"

namespace mirevo::platform::macos {

// One event source for the process, as Apple advises in a login session
// (releasing one of several sources sharing a state makes the rest act as
// if all keys and buttons were up), and the modifiers this process holds.
class Poster {
 public:
  Poster();
  ~Poster();
  Poster(const Poster&) = delete;
  Poster& operator=(const Poster&) = delete;

  CGEventSourceRef source() const { return source_; }
  Modifiers& modifiers() { return modifiers_; }
  // Posts `e` where hardware events enter and releases it; throws when
  // there is no event to post.
  void post(CGEventRef e);
  // Buttons, moves and wheel steps carry the modifiers held, and no others:
  // a new event otherwise takes the source's flags.
  void post_with_modifiers(CGEventRef e);
  // A key going down or up with the flags given, told to the guardian.
  void post_key(std::uint16_t code, bool down, std::uint64_t flags);

 private:
  CGEventSourceRef source_;
  Modifiers modifiers_;
};

class Mouse {
 public:
  explicit Mouse(Poster& poster) : poster_(poster) {}
  // Where the pointer is; our own moves still landing read as where we put
  // it. Any thread.
  LogicalPoint position();
  // Main queue from here on.
  void move(LogicalPos to);
  void button(Button b, bool down);
  void click(Button b, int count);
  void wheel(int notches);
  // Every button this process holds, up in reverse.
  void release_buttons();

 private:
  void post_button(Button b, bool down, int state);

  Poster& poster_;
  std::vector<Button> held_buttons_;
  CGPoint last_ = CGPointMake(0, 0);
  bool placed_ = false;
  std::mutex echo_lock_;  // position() comes from any thread
  PointerEcho echo_;
};

}  // namespace mirevo::platform::macos
