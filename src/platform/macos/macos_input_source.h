// The input source while typing on a Mac (mac_logic_input_source.h): an
// ASCII-capable layout selected for as long as text is typed, and the
// person's source brought back afterwards the way the person's own switch
// goes. Objective-C++ only; the main queue.
#pragma once

#include <Carbon/Carbon.h>

#include <functional>
#include <string>

#include "platform/macos/mac_logic.h"
#include "platform/macos/macos_input.h"

namespace mirevo::platform::macos {

class InputSources {
 public:
  // `ours_held`: whether a key of ours is down now (a shortcut's modifiers
  // would mix with it).
  InputSources(Poster& poster, std::function<bool()> ours_held)
      : poster_(poster), ours_held_(std::move(ours_held)) {}
  ~InputSources();
  InputSources(const InputSources&) = delete;
  InputSources& operator=(const InputSources&) = delete;

  // Before a character is typed: whether a layout was selected for this
  // text just now (the focused application hears of it a moment later),
  // and whether the character is to be carried instead (no ASCII-capable
  // layout could be selected).
  struct ForTyping {
    bool selected_now = false;
    bool carry = false;
  };
  ForTyping for_typing();
  // After a character was typed.
  void typed();
  // The person's source again, if typing switched it.
  void person_back();

 private:
  std::string current_id();
  void finish(TypingSource::Action action);
  void restore(TISInputSourceRef person);
  void check_idle_later();

  Poster& poster_;
  std::function<bool()> ours_held_;
  TypingSource typing_;
  TISInputSourceRef person_ = nullptr;  // the person's source while typing has switched it
};

}  // namespace mirevo::platform::macos
