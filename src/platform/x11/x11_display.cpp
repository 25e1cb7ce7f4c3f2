// Process set-up and X connections: thread support, error handlers that never
// end the process, the per-operation error trap, and the check that the
// display is one X11 can work with.
#include <X11/Xlib.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/x11/x11.h"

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

// ---- A bounded look at the display before Xlib connects. XOpenDisplay waits
// for the server's answer to the connection setup without a time limit, so
// a server that accepts and never answers (stopped, deadlocked) would hang
// every caller, and with them the program's own ending. The look sends the
// same setup request Xlib would (without credentials: any answer will do,
// a refusal included) and waits a limited time for the first byte.

using Clock = std::chrono::steady_clock;

// Where DISPLAY says the server listens, in the order Xlib tries: on Linux
// the abstract socket first, then the file. Empty when the name is not one
// this look understands (Xlib then connects unbounded, as before).
// An abstract socket's name starts with a NUL byte.
std::vector<std::string> unix_addresses(const std::string& name, bool& tcp, std::string& host, int& number) {
  std::vector<std::string> out;
  tcp = false;
  std::string spec = name;
  if (const auto slash = spec.find('/'); slash != std::string::npos && slash > 0 && spec[0] != '/')
    spec = spec.substr(slash + 1);  // "unix/:0", "tcp/host:0"
  const auto colon = spec.rfind(':');
  if (colon == std::string::npos) return out;
  host = spec.substr(0, colon);
  const std::string rest = spec.substr(colon + 1);
  char* end = nullptr;
  const long n = std::strtol(rest.c_str(), &end, 10);
  if (end == rest.c_str() || (*end && *end != '.') || n < 0 || n > 65535 - 6000) return out;
  number = static_cast<int>(n);
  if (!host.empty() && host[0] == '/') {
    out.push_back(host);
  } else if (host.empty() || host == "unix") {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    out.push_back(std::string(1, '\0') + path);
    out.push_back(path);
  } else {
    tcp = true;
  }
  return out;
}

enum class Answer { Yes, NoServer, Silent };

// Connects `fd` (non-blocking) to `to` and waits for the server's first
// byte after the setup request, until `deadline`.
Answer ask(int fd, const sockaddr* to, socklen_t len, Clock::time_point deadline) {
  auto wait_for = [&](short events) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd, events, 0};
      const int r = ::poll(&p, 1, static_cast<int>(left));
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return false;
    }
  };
  if (::connect(fd, to, len) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) return Answer::NoServer;
    if (!wait_for(POLLOUT)) return Answer::Silent;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return Answer::NoServer;
  }
  // The connection setup: byte order, protocol 11.0, no authorisation.
  const unsigned char setup[12] = {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0
#else
      'B', 0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0
#endif
  };
  if (::send(fd, setup, sizeof setup, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof setup)) return Answer::NoServer;
  if (!wait_for(POLLIN)) return Answer::Silent;
  return Answer::Yes;  // a byte, or the end: either way the server is alive
}

// Whether the server of DISPLAY answers within the limit. Names this look
// does not understand, and servers that are not there, are left to Xlib,
// which reports those at once.
bool answers_within(const std::string& name, double seconds) {
  bool tcp = false;
  std::string host;
  int number = 0;
  const auto addresses = unix_addresses(name, tcp, host, number);
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  auto try_fd = [&](int family, const sockaddr* to, socklen_t len) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return Answer::NoServer;
    const Answer a = ask(fd, to, len, deadline);
    ::close(fd);
    return a;
  };
  for (const auto& a : addresses) {
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    if (a.size() >= sizeof to.sun_path) continue;
    std::memcpy(to.sun_path, a.data(), a.size());
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + a.size() + (a[0] ? 1 : 0));
    const Answer answer = try_fd(AF_UNIX, reinterpret_cast<const sockaddr*>(&to), len);
    if (answer == Answer::Silent) return false;
    if (answer == Answer::Yes) return true;
  }
  if (tcp) {
    // Numeric addresses and "localhost" only: a name lookup has no time
    // limit of its own.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (host == "localhost" ? 0 : AI_NUMERICHOST);
    addrinfo* found = nullptr;
    const std::string port = std::to_string(6000 + number);
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return true;
    bool silent = false;
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
      const Answer answer = try_fd(ai->ai_family, ai->ai_addr, ai->ai_addrlen);
      if (answer == Answer::Yes) break;
      if (answer == Answer::Silent) {
        silent = true;
        break;
      }
    }
    ::freeaddrinfo(found);
    return !silent;
  }
  return true;
}

// A display found silent is not asked again for a while: each call fails
// at once with the same message instead of waiting out the limit again.
constexpr double kSilentFor = 5.0;
std::mutex _silent_lock;
Clock::time_point _silent_until{};
std::string _silent_name;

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
  {
    std::lock_guard lock(_silent_lock);
    const bool known_silent = _silent_name == name && Clock::now() < _silent_until;
    if (known_silent || !answers_within(name, kConnectLimit)) {
      if (!known_silent) {
        _silent_name = name;
        _silent_until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kSilentFor));
      }
      // Whole seconds, rounded up: a call after that many is one that tries.
      const auto left = std::chrono::duration<double>(_silent_until - Clock::now()).count();
      const int seconds = std::max(1, static_cast<int>(std::ceil(left)));
      throw Error("X 디스플레이 " + display_label() + "(DISPLAY)가 연결을 받고도 " +
                      std::to_string(static_cast<int>(kConnectLimit)) +
                      "초 안에 응답하지 않습니다. X 서버가 멈춘 것 같습니다. " + std::to_string(seconds) +
                      "초 뒤의 호출부터 다시 연결을 시도하며, 그 전의 호출은 기다리지 않고 이 오류로 답합니다.",
                  ErrorKind::DisplayUnavailable);
    }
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
  trap_replied(c, what);
}

void trap_replied(Connection& c, std::string_view what) {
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
