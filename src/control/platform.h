// The one seam between the control layer and the desktop. Every call into the
// platform (capture, screen size, pointer, buttons, wheel, keys, clipboard
// commands, time) goes through these free functions. Exactly one backend
// folder (x11/, or fake/ for unit tests) defines them; CMake links one.
//
// Coordinate spaces: a capture is in *physical pixels* of the primary monitor
// (the monitor whose top-left corner is the origin of the pointer coordinate
// space). Pointer positions and the screen size are in *logical points*; on
// X11 one point is one pixel, on macOS Retina screens one point is 2x2 pixels.
//
// Failures: every function throws platform::Error with a message fit to show
// the assistant (for instance naming DISPLAY when there is no display).
// Nothing is cached across a failure; the next call tries again.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "control/keys.h"

namespace mirevo::platform {

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Process set-up, first thing on the main thread, before any other call and
// before any other thread exists. Switches off any fail-safe or pause of the
// input facility. Cheap; never throws, never touches the display.
void init();

// ---- Seeing. capture_primary may be called from any thread: it shares no
// object across threads (a context per call or per thread).

struct Capture {
  int width = 0;   // physical pixels
  int height = 0;
  int stride = 0;  // bytes per row, >= 4 * width
  std::vector<std::uint8_t> pixels;  // B, G, R, X per pixel (libyuv "ARGB")
};
Capture capture_primary();

struct LogicalSize {
  int w = 0;
  int h = 0;
};
// Size of the primary monitor in logical points. Main thread.
LogicalSize logical_screen_size();

struct LogicalPoint {
  int x = 0;
  int y = 0;
};
// Current pointer position in logical points (may lie off the primary
// monitor, even negative). Main thread.
LogicalPoint pointer_position();

// ---- Acting. Main thread only. Each call takes effect before it returns
// (the backend flushes to the system).

// Places the pointer at once. Fractions round to the nearest pixel; values
// beyond the platform's range saturate, they never wrap.
void pointer_warp(double lx, double ly);

enum class Button { Left, Middle, Right };
void button_event(Button b, bool down);

// Vertical wheel notches at the pointer; positive turns up, negative down.
void wheel(int notches);

void key_event(control::Key key, bool down);

// Types one character however the platform can: a key of the current layout
// with the modifiers it needs, or a spare key remapped for the purpose. Leaves
// no key or modifier held.
void type_character(char32_t ch);

// Readies the key for a character that type_character will be asked for
// after a wait (the typing interval), so the platform can make changes that
// applications need time to see (X11 remaps a spare key code) during that
// wait instead of before the key. Optional: type_character works without it.
void prepare_character(char32_t ch);

// Releases every key and button this process holds down. Safe to call at any
// time; used on every failure and stop path.
void release_all();

// ---- Text beyond ASCII. Where the platform has one paste chord that every
// application honours (Command+V on macOS), such text goes in through the
// clipboard, which is put back afterwards. Where it has not (on X11 terminals
// read Ctrl+V as a control character, and Shift+Insert pastes PRIMARY in some
// programs and CLIPBOARD in others), it is typed like ASCII, character by
// character through type_character, and the clipboard is never touched.
bool pastes_text();

// Clipboard commands and the paste chord, as this platform has them: argv of
// the command that prints the clipboard's text, of the command that takes new
// clipboard text on its standard input, and the key combination that pastes
// into the focused application.
std::vector<std::string> clipboard_read_argv();
std::vector<std::string> clipboard_write_argv();
std::vector<control::Key> paste_chord();

// ---- Time. Every wait of the control layer goes through here, so a fake
// backend can run travels and typing on a virtual clock.
double monotonic_seconds();
void sleep_seconds(double s);

}  // namespace mirevo::platform
