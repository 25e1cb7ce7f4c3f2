// Process set-up and X connections: thread support, error handlers that never
// end the process, the per-operation error trap, and the check that the
// display is one X11 can work with.
#include <X11/Xlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "control/platform.h"
#include "control/x11/x11.h"

namespace mirevo::platform::x11 {

namespace {

// Why no Wayland backend could be used, on a Wayland session: set once at
// start, before any connection.
std::string wayland_note;

struct XErrorRecord {
  bool set = false;
  int error_code = 0;
  int request_code = 0;
  int minor_code = 0;
};

// Xlib calls the error handler on the thread that reads the reply or event,
// which is the thread owning that connection.
thread_local XErrorRecord _x_error;

std::atomic<unsigned long> _lost{0};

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
  // Seeing runs on several threads, each on its own connection; Xlib still
  // needs its locks for that.
  XInitThreads();
  XSetErrorHandler(on_x_error);
  XSetIOErrorHandler(on_io_error);
}

std::string x_error_text(Display* dpy, const XErrorRecord& r) {
  char text[160] = {};
  XGetErrorText(dpy, r.error_code, text, sizeof text);
  return std::string(text) + " (X 요청 " + std::to_string(r.request_code) + "." + std::to_string(r.minor_code) + ")";
}

[[noreturn]] void throw_lost() {
  throw Error("X 디스플레이 " + display_label() +
                  "(DISPLAY)와의 연결이 끊겼습니다. X 서버가 아직 실행 중인가요? 다음 호출에서 다시 연결합니다.",
              ErrorKind::DisplayUnavailable);
}

bool wayland_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (type && std::strcmp(type, "wayland") == 0) || (wayland && *wayland);
}

}  // namespace

void init() { std::call_once(_init_once, init_once); }

std::string display_label() {
  const char* name = std::getenv("DISPLAY");
  if (!name) return "(설정 안 됨)";
  return "\"" + std::string(name) + "\"";
}

void note_wayland_backends(const std::string& why) { wayland_note = why; }

void open(Connection& c) {
  try {
    open_display(c);
  } catch (const Error& e) {
    if (wayland_note.empty()) throw;
    throw Error(std::string(e.what()) + " (Wayland 백엔드도 쓸 수 없습니다: " + wayland_note + ")", e.kind);
  }
}

void open_display(Connection& c) {
  init();  // idempotent; keeps a caller that skipped init() from losing the handlers
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) {
    throw Error("X 디스플레이를 열 수 없습니다: DISPLAY가 설정되어 있지 않습니다. X 서버가 실행 중인가요?",
                ErrorKind::DisplayUnavailable);
  }
  Display* dpy = XOpenDisplay(name);
  if (!dpy) {
    throw Error("X 디스플레이 " + display_label() + "(DISPLAY)를 열 수 없습니다. X 서버가 실행 중인가요?",
                ErrorKind::DisplayUnavailable);
  }
  // Inside a Wayland session the X server is XWayland: it sees only the
  // windows of X clients (native windows would come back black) and its
  // synthetic input reaches no native window. Refuse rather than answer
  // with a black screen and clicks that go nowhere.
  int opcode = 0, event = 0, error = 0;
  if (wayland_session() && XQueryExtension(dpy, "XWAYLAND", &opcode, &event, &error)) {
    XCloseDisplay(dpy);
    throw Error("이 데스크톱은 Wayland 세션입니다. X 디스플레이 " + display_label() +
                    "(DISPLAY)는 XWayland라서 Wayland 창을 캡처하지도 조작하지도 못합니다(화면이 검게 나오고 "
                    "클릭이 닿지 않습니다). X11 세션으로 로그인해 주세요.",
                ErrorKind::DisplayUnavailable);
  }
  c.dpy = dpy;
  c.lost = false;
  XSetIOErrorExitHandler(dpy, on_io_exit, &c.lost);
}

void close(Connection& c) noexcept {
  if (c.dpy && c.lost) ++_lost;
  if (c.dpy) {
    // On a lost connection XCloseDisplay sends nothing and only frees.
    XCloseDisplay(c.dpy);
  }
  c.dpy = nullptr;
  c.lost = false;
}

unsigned long lost_count() { return _lost.load(); }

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

}  // namespace mirevo::platform::x11
