// Which client has read the keyboard map since this process last changed
// it, and how, as the server's RECORD extension tells: every client that
// asks for the map (the core GetKeyboardMapping, or XKB's GetMap, which
// Xlib, GDK, xkbcommon and the rest send) is seen, in the order the server
// handled the requests, together with this process's own
// ChangeKeyboardMapping. So a read seen after our change got the new map.
//
// An application reads when it hears of a change (xkbcommon's clients do)
// or at the first key it looks up afterwards (Xlib notes a change when it
// reads the notice off the socket and fetches at the next lookup). Xlib
// forgets a notice that it reads off the socket while its fetch is under
// way, and keeps the old symbols of those codes until another notice names
// them; so the next change waits until the fetch is over, which shows as the
// next request of the application's own after its read (read_done).
//
// How it reads tells how it looks keys up. A toolkit that reads the whole
// map each time (xkbcommon's clients such as Qt, Java's, the core
// protocol's Xlib) takes the notice in turn with the keys before it, so once it has read after a
// change, every key sent before that change was looked up with the map it
// was pressed with. Xlib with XKB reads the changed keys only, and notes a
// change as soon as it takes the notice off the socket, possibly while keys
// sent before it still wait in its queue: they may be looked up in the
// newer map, and nothing the server sees tells when they have been.
//
// The stream runs on a connection of its own, opened before the first change
// (so every change of ours is in it) and read on the control thread only, at
// the waits. Where RECORD is missing nothing is known, and the waits fall
// back to their timers.
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/XKBproto.h>
#include <X11/extensions/record.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <unordered_map>

#include "platform/x11/x11_keys.h"

namespace mirevo::platform::x11 {
namespace {

struct Reader {
  std::uint64_t read_at = 0;  // `seen` at its latest read of the map
  bool done = false;          // a request of its own followed that read
  unsigned whole_reads = 0;   // reads of the whole map (or the core one)
  bool by_parts = false;      // a read of the changed keys only: Xlib's
};

struct Watch {
  Connection data;          // where the intercepted requests arrive
  XRecordContext context = 0;
  int xkb_opcode = -1;      // XKB's major opcode, or -1
  XID own_base = 0;         // this process's input connection, as a client
  XID id_mask = 0;          // the resource-id bits below a client's base
  bool started = false;     // the server said the stream has begun
  std::uint64_t sent = 0;   // changes of ours the server has handled
  std::uint64_t seen = 0;   // changes of ours seen in the stream
  XID followed = 0;         // a client all of whose requests are in the stream now
  std::unordered_map<XID, Reader> readers;
};

Watch _watch;
bool _unavailable = false;  // RECORD missing, or its stream failed: not tried again on this connection

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool is_read(const unsigned char* req) {
  return req[0] == X_GetKeyboardMapping || (static_cast<int>(req[0]) == _watch.xkb_opcode && req[1] == X_kbGetMap);
}

void on_intercept(XPointer, XRecordInterceptData* d) {
  if (d->category == XRecordStartOfData) _watch.started = true;
  if (d->category == XRecordFromClient && d->data_len > 0) {
    const unsigned char* req = d->data;
    if (d->id_base == _watch.own_base) {
      if (req[0] == X_ChangeKeyboardMapping) ++_watch.seen;
    } else if (is_read(req)) {
      Reader& r = _watch.readers[d->id_base];
      r.read_at = _watch.seen;
      r.done = false;
      // XKB's GetMap names the parts it wants whole and those it wants for a
      // range of keys; Xlib fetches the keys a notice named, by range.
      bool parts = false;
      if (req[0] != X_GetKeyboardMapping && d->data_len * 4 >= 10) {
        const unsigned partial = d->client_swapped ? (req[8] << 8 | req[9]) : (req[9] << 8 | req[8]);
        parts = partial & XkbKeySymsMask;
      }
      if (parts) {
        r.by_parts = true;
      } else {
        ++r.whole_reads;
      }
    } else if (d->id_base == _watch.followed) {
      _watch.readers[d->id_base].done = true;
    }
  }
  XRecordFreeData(d);
}

void stop_watch() noexcept {
  close(_watch.data);
  _watch = Watch{};
}

bool watching() { return _watch.data.dpy && !_watch.data.lost; }

// Reads what has arrived, waiting for it up to `timeout` seconds.
void pump(double timeout) {
  if (!watching()) return;
  Display* dpy = _watch.data.dpy;
  if (XPending(dpy) == 0 && !_watch.data.lost && timeout > 0) {
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    poll(&p, 1, std::max(1, static_cast<int>(timeout * 1000)));
  }
  if (!_watch.data.lost) XRecordProcessReplies(dpy);
  if (_watch.data.lost) {
    stop_watch();
    _unavailable = true;
  }
}

// What the stream holds of every client: its reads of the map.
XRecordRange* reads_range() {
  XRecordRange* r = XRecordAllocRange();
  if (!r) return nullptr;
  r->core_requests.first = X_ChangeKeyboardMapping;
  r->core_requests.last = X_GetKeyboardMapping;
  if (_watch.xkb_opcode >= 0) {
    r->ext_requests.ext_major.first = r->ext_requests.ext_major.last = static_cast<unsigned char>(_watch.xkb_opcode);
    r->ext_requests.ext_minor.first = r->ext_requests.ext_minor.last = X_kbGetMap;
  }
  return r;
}

// Every request, for the client followed.
XRecordRange* all_range() {
  XRecordRange* r = XRecordAllocRange();
  if (!r) return nullptr;
  r->core_requests.first = 1;
  r->core_requests.last = 127;
  r->ext_requests.ext_major.first = 128;
  r->ext_requests.ext_major.last = 255;
  r->ext_requests.ext_minor.first = 0;
  r->ext_requests.ext_minor.last = 0xffff;
  return r;
}

// Registers `client` with `range` in place of what it had; false when the
// server refused.
bool reregister(Connection& c, XID client, XRecordRange* range) {
  if (!range) return false;
  XRecordClientSpec spec = client;
  trap_begin();
  XRecordUnregisterClients(c.dpy, _watch.context, &spec, 1);
  XRecordRegisterClients(c.dpy, _watch.context, 0, &spec, 1, &range, 1);
  XFree(range);
  try {
    trap_end(c, "RECORD");
    return true;
  } catch (const Error&) {
    return false;
  }
}

bool start_watch(Connection& c) {
  if (watching()) return true;
  if (_unavailable) return false;
  int major = 0, minor = 0;
  int op = 0, event = 0, error = 0;
  if (!XQueryExtension(c.dpy, "RECORD", &op, &event, &error) || !XRecordQueryVersion(c.dpy, &major, &minor)) {
    _unavailable = true;
    return false;
  }
  _watch.xkb_opcode = XQueryExtension(c.dpy, "XKEYBOARD", &op, &event, &error) ? op : -1;
  const xcb_setup_t* setup = xcb_get_setup(XGetXCBConnection(c.dpy));
  _watch.own_base = setup->resource_id_base;
  _watch.id_mask = setup->resource_id_mask;

  XRecordRange* range = reads_range();
  if (!range) {
    _unavailable = true;
    return false;
  }
  XRecordClientSpec all = XRecordAllClients;
  trap_begin();
  _watch.context = XRecordCreateContext(c.dpy, 0, &all, 1, &range, 1);
  XFree(range);
  try {
    trap_end(c, "RECORD");
    open_display(_watch.data);
  } catch (const Error&) {
    stop_watch();
    _unavailable = true;
    return false;
  }
  if (!XRecordEnableContextAsync(_watch.data.dpy, _watch.context, on_intercept, nullptr)) {
    stop_watch();
    _unavailable = true;
    return false;
  }
  XFlush(_watch.data.dpy);
  const double until = now_seconds() + 1.0;
  while (!_watch.started && watching() && now_seconds() < until) pump(until - now_seconds());
  if (!_watch.started) {
    stop_watch();
    _unavailable = true;
    return false;
  }
  return true;
}

// The deepest window under the pointer: where keys go when the focus
// follows the pointer.
Window window_under_pointer(Display* dpy) {
  Window w = DefaultRootWindow(dpy), root = None, child = None;
  int rx, ry, wx, wy;
  unsigned mask = 0;
  for (int depth = 0; depth < 64; ++depth) {
    if (!XQueryPointer(dpy, w, &root, &child, &rx, &ry, &wx, &wy, &mask) || child == None) break;
    w = child;
  }
  return w == DefaultRootWindow(dpy) ? None : w;
}

// The server hands on what it intercepted when it next writes to a client:
// a round trip of ours makes it write, so a request that has no reply is
// seen at once.
void poke(Connection& c) {
  trap_begin();
  try {
    trap_end(c, "RECORD");
  } catch (const Error&) {
  }
}

bool has_read(XID client) {
  const auto it = _watch.readers.find(client);
  return _watch.seen >= _watch.sent && it != _watch.readers.end() && it->second.read_at >= _watch.sent;
}

}  // namespace

bool watch_map_reads(Connection& c) { return start_watch(c); }

void note_map_changed(unsigned requests) {
  if (watching()) _watch.sent += requests;
}

XID focused_client(Connection& c) {
  if (!watching()) return 0;
  Window focus = None;
  int revert = 0;
  trap_begin();
  XGetInputFocus(c.dpy, &focus, &revert);
  if (focus == PointerRoot) focus = window_under_pointer(c.dpy);
  try {
    trap_end(c, "포커스된 창을 알 수 없습니다");
  } catch (const Error&) {
    return 0;
  }
  if (focus == None || focus == DefaultRootWindow(c.dpy)) return 0;
  const XID base = focus & ~_watch.id_mask;
  return base == _watch.own_base ? 0 : base;
}

std::uint64_t changes_sent() { return watching() ? _watch.sent : 0; }

void take_map_reads() { pump(0); }

std::uint64_t changes_read(XID client) {
  if (!client || !watching()) return 0;
  const auto it = _watch.readers.find(client);
  return it == _watch.readers.end() ? 0 : it->second.read_at;
}

bool reads_in_order(XID client) {
  if (!client || !watching()) return false;
  const auto it = _watch.readers.find(client);
  return it != _watch.readers.end() && !it->second.by_parts && it->second.whole_reads >= 2;
}

bool map_read(XID client) {
  if (!client || !watching() || _watch.sent == 0) return false;
  pump(0);
  return watching() && has_read(client);
}

bool await_map_read(XID client, double limit) {
  if (!client || !watching() || _watch.sent == 0) return false;
  const double until = now_seconds() + limit;
  for (;;) {
    pump(0);
    if (!watching()) return false;
    if (has_read(client)) return true;
    const double left = until - now_seconds();
    if (left <= 0) return false;
    pump(std::min(left, 0.05));
  }
}

bool await_read_done(Connection& c, XID client, double limit) {
  if (!map_read(client)) return false;
  // Followed from now on: a request of its own that the server handled
  // before this point went by unseen, so the wait may be one request longer.
  if (!reregister(c, client, all_range())) return false;
  _watch.followed = client;
  const double until = now_seconds() + limit;
  bool done = false;
  while (watching()) {
    poke(c);
    pump(0);
    const auto it = _watch.readers.find(client);
    done = it != _watch.readers.end() && it->second.done;
    const double left = until - now_seconds();
    if (done || left <= 0) break;
    pump(std::min(left, 0.005));
  }
  _watch.followed = 0;
  if (watching()) reregister(c, client, reads_range());
  return done;
}

void forget_map_reads() noexcept {
  stop_watch();
  _unavailable = false;
}

}  // namespace mirevo::platform::x11
