// Internal to the X11 backend: connections, the error discipline that every
// X11 source file of this folder follows, and the operations the Backend
// class (x11_backend.cpp) hands calls to. The folder keeps its state in its
// files, so a process holds one X11 backend.
//
// Xlib reports protocol errors asynchronously through one process-wide
// handler and, by default, prints them and ends the process on a broken
// connection. Here both handlers only record what happened: each operation
// brackets its requests with trap_begin() / trap_end(), which waits for the
// server and turns the first recorded error into a platform::Error for that
// operation. A broken connection is marked lost, its owner drops it on the
// next call and opens a fresh one.
//
// Threads: a Connection belongs to one thread (seeing keeps one per thread,
// input one on the control thread), so the error record is thread-local.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace mirevo::platform::x11 {

struct Connection {
  Display* dpy = nullptr;
  bool lost = false;  // set from Xlib's I/O-error exit path
};

// Thread support and error handlers; idempotent, first thing in the process.
void init();

// Opens $DISPLAY into `c` (which must be closed) and routes its I/O errors
// to c.lost. Throws Error (DisplayUnavailable) naming DISPLAY when no server
// answers, and when the server is XWayland inside a Wayland session, where
// X11 sees only X clients and reaches no native window.
void open(Connection& c);
// Connects without naming the Wayland backends' failure; open() adds it.
void open_display(Connection& c);
// Why no Wayland backend could be used (empty: not a Wayland session).
void note_wayland_backends(const std::string& why);
// Closes and forgets the connection; safe on a lost one. Never throws.
void close(Connection& c) noexcept;
// How many connections were found lost and dropped so far: the display
// went away, so what was measured on it may no longer hold (display_epoch).
unsigned long lost_count();
// How many times RandR has reported the screen's size or monitors changed
// (x11_screen.cpp): what was measured before may no longer hold
// (display_epoch). Reads what has arrived; never waits for the display.
unsigned long screen_changes();

// Starts collecting X errors for one operation on this thread.
void trap_begin();
// Waits until the server has handled every request sent on `c`, then throws
// Error("<what>: ...") for the first X error since trap_begin(), or the
// lost-display error when the connection broke.
void trap_end(Connection& c, std::string_view what);
// The same after a request whose reply has come: the server has handled
// everything before it, so no further round trip is needed.
void trap_replied(Connection& c, std::string_view what);

// Discards pending events (MappingNotify reaches every client whether it
// asked or not, so the queue of a long-lived connection would grow) and
// notices a connection that broke while idle: c.lost is set afterwards.
void drain_events(Connection& c);

// The value of DISPLAY, quoted, for messages: "\":0\"" or "(설정 안 됨)".
std::string display_label();

// The self-check (x11_check.cpp).
std::vector<CheckItem> check();

// ---- Seeing (x11_capture.cpp): a connection per thread.
Capture capture_primary();
std::unique_ptr<FrameSource> damage_frames();  // full captures where DAMAGE is missing
LogicalSize logical_screen_size();
LogicalPoint pointer_position();

// ---- Input (x11_input.cpp, x11_keyboard.cpp and the files of x11_keys.h):
// the control thread.
Connection& input_connection();          // opened on demand, XTEST checked
void pointer_warp(LogicalPos to);
// pointer_warp with the pointer's place just before (x11_look.cpp).
LogicalPoint look_and_warp(LogicalPos to);
void button_event(Button b, bool down);
void wheel(int notches);
void key_event(Key key, bool down);
bool can_type(char32_t ch);
std::string untypable_reason(char32_t ch);
void prepare_character(char32_t ch);
// Maps the characters ahead that the layout lacks, as many as codes can be
// lent, when the first of them has no key yet (x11_spare_codes.cpp).
void prepare_text(std::u32string_view upcoming);
void type_character(char32_t ch);
void release_all();
// release_all, every spare code given back, the input connection closed.
void shutdown_input();

void forget_keyboard_state() noexcept;  // the connection it belonged to is gone
void release_keys(Connection& c);       // every key this process holds
// Whether this process holds the key code / the X button down right now.
bool holds_key(unsigned code);
bool holds_button(unsigned button);
// Keys and buttons down that this process did not press (x11_hands.cpp).
Hands hands();

}  // namespace mirevo::platform::x11
