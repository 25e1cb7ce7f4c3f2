// Process set-up and X connections: thread support, error handlers that never
// end the process, and the per-operation error trap.
#include <X11/Xlib.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "control/platform.h"
#include "control/x11/x11.h"

namespace mirevo::platform {

namespace {

struct XErrorRecord {
  bool set = false;
  int error_code = 0;
  int request_code = 0;
  int minor_code = 0;
};

// Xlib calls the error handler on the thread that reads the reply or event,
// which is the thread owning that connection.
thread_local XErrorRecord _x_error;

int on_x_error(Display*, XErrorEvent* e) {
  if (!_x_error.set) {
    _x_error = {true, e->error_code, e->request_code, e->minor_code};
  }
  return 0;
}

// Returning keeps Xlib from printing; the per-display exit handler below is
// what keeps it from calling exit().
int on_io_error(Display*) { return 0; }

void on_io_exit(Display*, void* lost_flag) { *static_cast<bool*>(lost_flag) = true; }

std::once_flag _init_once;

void init_once() {
  // Captures also run on the dashboard thread, each on its own connection;
  // Xlib still needs its locks for that.
  XInitThreads();
  XSetErrorHandler(on_x_error);
  XSetIOErrorHandler(on_io_error);
}

std::string x_error_text(Display* dpy, const XErrorRecord& r) {
  char text[160] = {};
  XGetErrorText(dpy, r.error_code, text, sizeof text);
  return std::string(text) + " (X request " + std::to_string(r.request_code) + "." +
         std::to_string(r.minor_code) + ")";
}

[[noreturn]] void throw_lost() {
  throw Error("lost the connection to X display " + x11::display_label() +
              " (DISPLAY); is the X server still running? The next call connects again.");
}

}  // namespace

void init() { std::call_once(_init_once, init_once); }

namespace x11 {

std::string display_label() {
  const char* name = std::getenv("DISPLAY");
  if (!name) return "(unset)";
  return "\"" + std::string(name) + "\"";
}

void open(Connection& c) {
  init();  // idempotent; keeps a caller that skipped init() from losing the handlers
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) {
    throw Error("cannot open an X display: DISPLAY is not set; is an X server running?");
  }
  Display* dpy = XOpenDisplay(name);
  if (!dpy) {
    throw Error("cannot open X display " + display_label() + " (DISPLAY); is an X server running?");
  }
  c.dpy = dpy;
  c.lost = false;
  XSetIOErrorExitHandler(dpy, on_io_exit, &c.lost);
}

void close(Connection& c) noexcept {
  if (c.dpy) {
    // On a lost connection XCloseDisplay sends nothing and only frees.
    XCloseDisplay(c.dpy);
  }
  c.dpy = nullptr;
  c.lost = false;
}

void trap_begin() { _x_error = {}; }

void trap_end(Connection& c, std::string_view what) {
  if (!c.lost) XSync(c.dpy, False);
  if (c.lost) throw_lost();
  if (_x_error.set) {
    const XErrorRecord r = _x_error;
    _x_error = {};
    throw Error(std::string(what) + ": " + x_error_text(c.dpy, r));
  }
}

void drain_events(Connection& c) {
  if (!c.dpy || c.lost) return;
  // XPending also reads what the socket holds, so a server that went away
  // since the last call shows up here (as c.lost) rather than in the middle
  // of the caller's operation.
  XEvent ev;
  while (!c.lost && XPending(c.dpy) > 0) XNextEvent(c.dpy, &ev);
}

}  // namespace x11
}  // namespace mirevo::platform
