// Keys, the keyboard layout and text on a Mac: named keys and characters
// through the current layout, media keys, Caps Lock's lock, and typing
// under an input method (macos_input_source.h). Objective-C++ only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/macos/mac_logic.h"
#include "platform/macos/macos_input.h"
#include "platform/macos/macos_input_source.h"
#include "platform/platform.h"

namespace mirevo::platform::macos {

class Keyboard {
 public:
  explicit Keyboard(Poster& poster)
      : poster_(poster), sources_(poster, [this] { return !held_keys_.empty() || poster_.modifiers().flags(); }) {}

  // Main queue.
  void key(Key key, bool down);
  // Every key this process holds, up in reverse where it went down.
  void release_keys();
  // The person's input source again, if typing switched it.
  void person_source_back() { sources_.person_back(); }

  // The control thread: hops to the main queue itself, and waits there for
  // the focused application to take a switch of the input source.
  void type_character(char32_t ch);

 private:
  void post_media(int code, bool down);
  void toggle_caps_lock();
  Layout current_layout();

  Poster& poster_;
  struct HeldKey {
    Key key;
    std::uint16_t code = 0;      // as posted when it went down
    std::uint64_t modifier = 0;  // the flag it holds, for modifier keys
  };
  std::vector<HeldKey> held_keys_;
  InputSources sources_;
  // The last layout's table, and what it was made for.
  std::optional<Layout> layout_;
  std::string layout_source_;
  std::uint8_t layout_keyboard_ = 0;
};

}  // namespace mirevo::platform::macos
