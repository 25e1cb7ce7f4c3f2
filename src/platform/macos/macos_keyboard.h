// Keys, the keyboard layout and text on a Mac: named keys and characters
// through the current layout, media keys, typing under an input method
// (the ASCII-capable layout selected while typing, the person's source
// again afterwards). Objective-C++ only.
#pragma once

#include <Carbon/Carbon.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/macos/mac_logic.h"
#include "platform/macos/macos_input.h"
#include "platform/platform.h"

namespace mirevo::platform::macos {

class Keyboard {
 public:
  explicit Keyboard(Poster& poster) : poster_(poster) {}
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // Main queue.
  void key(Key key, bool down);
  // Every key this process holds, up in reverse where it went down.
  void release_keys();
  // The person's input source again, if typing switched it.
  void person_source_back();

  // The control thread: hops to the main queue itself, and waits there for
  // the focused application to take a switch of the input source.
  void type_character(char32_t ch);

 private:
  bool ascii_source_for_typing();
  std::string current_source_id();
  void finish_typing(TypingSource::Action action);
  void check_typing_idle_later();
  void post_media(int code, bool down);
  Layout current_layout();

  Poster& poster_;
  struct HeldKey {
    Key key;
    std::uint16_t code = 0;      // as posted when it went down
    std::uint64_t modifier = 0;  // the flag it holds, for modifier keys
  };
  std::vector<HeldKey> held_keys_;
  TypingSource typing_;
  TISInputSourceRef person_ = nullptr;  // the person's source while typing has switched it
};

}  // namespace mirevo::platform::macos
