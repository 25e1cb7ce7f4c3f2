// The scripted fake backend: linked into unit tests instead of a real one.
// Tests set sizes, pointer, capture content and failures, and read back every
// input event with its time on a virtual clock (sleeps advance it at once).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "control/platform.h"

namespace mirevo::fake {

struct Event {
  enum class Kind { Warp, Button, Wheel, Key, Char, ReleaseAll } kind;
  double t = 0;                 // virtual clock when the event was sent
  double x = 0, y = 0;          // Warp: logical point as asked
  platform::Button button{};    // Button
  bool down = false;            // Button, Key
  int notches = 0;              // Wheel
  control::Key key{};           // Key
  char32_t ch = 0;              // Char
};

// Back to: 1920x1080 physical and logical, pointer at (0,0), no failures,
// clock 0, no events, text beyond ASCII pasted through the clipboard commands
// of this process's shell.
void reset();

void set_physical_size(int w, int h);
void set_logical_size(int w, int h);
void set_pointer(int x, int y);
// Pixel (x, y) of every capture is pixel(x, y) as 0xXXRRGGBB; default grey.
void set_pixels(std::function<std::uint32_t(int x, int y)> pixel);

// A non-empty message makes the call fail with it until cleared.
void fail_capture(std::string message);
void fail_logical_size(std::string message);
void fail_input(std::string message);

// Runs `hook` after each input event is recorded (e.g. to flip the stop
// switch in the middle of a travel). Cleared by reset().
void on_event(std::function<void(const Event&)> hook);

// Whether text beyond ASCII is pasted (default, as on macOS) or typed (X11).
void set_pastes_text(bool yes);
void set_clipboard_argv(std::vector<std::string> read, std::vector<std::string> write);

const std::vector<Event>& events();
void clear_events();
int capture_count();
int logical_size_count();
double now();  // the virtual clock, seconds

// Pointer position as the fake holds it (last warp, rounded, or set_pointer).
platform::LogicalPoint pointer();
// Keys and buttons currently held down.
int held_count();

}  // namespace mirevo::fake
