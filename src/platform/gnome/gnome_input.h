// Pointer and keyboard through the remote-desktop session, in the stream's
// coordinates (pixels of the frames, whatever the monitor's scale).
//
// Characters outside mutter's keyboard layout cannot be typed as keysyms
// (mutter drops them). Where the focus is in a GTK application they are typed
// through GTK's own Unicode entry: Ctrl+Shift+U, the code point in hex,
// space; elsewhere the backend pastes them.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/gnome/gnome_session.h"

namespace mirevo::platform::gnome {

class Input {
 public:
  explicit Input(Session& session) : session_(session) {}
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // The seat of a fresh session has no keyboard and may lose the first
  // pointer event until its devices have been used once: use them, and wait.
  void wake();
  // Where the pointer is at the start, as the stream reports it.
  void start_at(LogicalPoint p);

  // The pointer's place given the stream's latest cursor report (nullopt
  // when none came) and how many reports had come with it.
  LogicalPoint pointer_position(std::optional<LogicalPoint> reported, unsigned long report = 0);
  // `size`: the stream's frame size, which the pointer stays within.
  void move_pointer(LogicalPos to, PhysicalSize size);
  void button(Button b, bool down);
  void click(Button b);
  void wheel(int notches);
  void key(Key key, bool down);

  // Whether GTK has the focus, so its Unicode entry types what the layout
  // lacks.
  void use_unicode_entry(bool gtk);
  bool can_type(char32_t ch);
  void type_character(char32_t ch);
  // Lets go of every button and key this process holds. Never throws.
  void release_all();

 private:
  void remember(LogicalPoint p);
  void send_button(Button b, bool down);
  void send_key(unsigned sym, bool down);
  bool in_layout(unsigned sym);

  Session& session_;
  std::mutex lock_;  // everything below
  LogicalPos where_;
  struct Placed {
    LogicalPoint at;
    double left = 0;             // when the next place was put (monotonic seconds)
    unsigned long number = 0;    // in the order we put them, from 1
  };
  std::vector<Placed> recent_;
  std::size_t next_recent_ = 0;
  unsigned long placed_ = 0;  // the newest place's number
  unsigned long shown_ = 0;   // the newest place a report showed
  unsigned long judged_ = 0;  // the report judged last, and whether it showed us
  bool judged_ours_ = false;
  std::vector<Button> held_buttons_;
  std::vector<unsigned> held_keys_;
  bool unicode_entry_ = false;

  std::once_flag layout_once_;
  std::vector<xkb_keysym_t> layout_;
};

}  // namespace mirevo::platform::gnome
