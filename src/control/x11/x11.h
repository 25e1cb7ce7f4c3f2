// Internal to the X11 backend: connections and the error discipline that
// every X11 source file of this folder follows.
//
// Xlib reports protocol errors asynchronously through one process-wide
// handler and, by default, prints them and ends the process on a broken
// connection. Here both handlers only record what happened: each operation
// brackets its requests with trap_begin() / trap_end(), which waits for the
// server and turns the first recorded error into a platform::Error for that
// operation. A broken connection is marked lost, its owner drops it on the
// next call and opens a fresh one.
//
// Threads: a Connection belongs to one thread (captures keep one per thread,
// input one on the main thread), so the error record is thread-local.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <string_view>

#include "control/platform.h"

namespace mirevo::platform::x11 {

struct Connection {
  Display* dpy = nullptr;
  bool lost = false;  // set from Xlib's I/O-error exit path
};

// Opens $DISPLAY into `c` (which must be closed) and routes its I/O errors
// to c.lost. Throws Error naming DISPLAY when no server answers.
void open(Connection& c);
// Closes and forgets the connection; safe on a lost one. Never throws.
void close(Connection& c) noexcept;

// Starts collecting X errors for one operation on this thread.
void trap_begin();
// Waits until the server has handled every request sent on `c`, then throws
// Error("<what>: ...") for the first X error since trap_begin(), or the
// lost-display error when the connection broke.
void trap_end(Connection& c, std::string_view what);

// Discards pending events (MappingNotify reaches every client whether it
// asked or not, so the queue of a long-lived connection would grow) and
// notices a connection that broke while idle: c.lost is set afterwards.
void drain_events(Connection& c);

// The value of DISPLAY, quoted, for messages: "\":0\"" or "(unset)".
std::string display_label();

// Internal hand-offs between the input files of this folder.
Connection& input_connection();       // opened on demand, XTEST checked
void forget_keyboard_state() noexcept;  // the connection it belonged to is gone
void release_keys(Connection& c);       // every key this process holds

}  // namespace mirevo::platform::x11
