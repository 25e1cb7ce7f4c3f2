// Changes of the screen's size and of its monitors, learnt from the display
// itself: a connection of its own asks RandR to report them, and the count of
// changes goes into display_epoch(), so whatever was measured before (the
// geometry that maps the assistant's points) is measured again before the
// next action uses it.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <chrono>
#include <mutex>

#include "platform/platform.h"
#include "platform/x11/x11.h"

namespace mirevo::platform::x11 {
namespace {

std::mutex _lock;  // guards the four below: any thread may ask
Connection _watch;
int _event_base = -1;  // RandR's first event; -1 when the display has no RandR
unsigned long _changes = 0;
double _tried_at = -1e9;  // the last failed attempt to connect

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// A display that cannot be reached now is tried again at most once a second:
// everything else fails meanwhile anyway, each call with its own message.
constexpr double kRetry = 1.0;

void start_watching() {
  if (now() - _tried_at < kRetry) return;
  try {
    open_display(_watch);
  } catch (const Error&) {
    _tried_at = now();
    return;
  }
  int error_base = 0;
  _event_base = -1;
  if (XRRQueryExtension(_watch.dpy, &_event_base, &error_base)) {
    XRRSelectInput(_watch.dpy, DefaultRootWindow(_watch.dpy),
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    XSync(_watch.dpy, False);
  } else {
    _event_base = -1;
  }
  // Whatever was measured before the watch began may be stale already.
  ++_changes;
}

}  // namespace

unsigned long screen_changes() {
  std::lock_guard lock(_lock);
  if (_watch.lost) close(_watch);
  if (!_watch.dpy) start_watching();
  // XPending reads what the socket holds without waiting for more.
  while (_watch.dpy && !_watch.lost && XPending(_watch.dpy) > 0) {
    XEvent ev;
    XNextEvent(_watch.dpy, &ev);
    if (_event_base < 0) continue;
    if (ev.type == _event_base + RRScreenChangeNotify || ev.type == _event_base + RRNotify) {
      XRRUpdateConfiguration(&ev);
      ++_changes;
    }
  }
  if (_watch.lost) ++_changes;
  return _changes;
}

}  // namespace mirevo::platform::x11
