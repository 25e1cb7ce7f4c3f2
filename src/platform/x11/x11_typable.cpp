// Which characters can be typed here: those some key can carry, except
// where the focused window cannot take them as key presses.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/x11/x11_keys.h"

namespace mirevo::platform::x11 {
namespace {

// Programs that lose characters beyond U+FFFF on their way from a key.
enum class Drops { none, java, ktexteditor };

// Java's X11 toolkit turns a key's symbol into one 16-bit character: a
// character beyond U+FFFF arrives cut short or not at all. Its frames hold a
// focus proxy window of their own, which holds the focus while one of the
// frame's fields has it.
bool java_class(Display* dpy, Window w) {
  XClassHint hint{};
  if (!XGetClassHint(dpy, w, &hint)) return false;
  const std::string_view name = hint.res_name ? hint.res_name : "";
  const bool java = name == "Focus-Proxy-Window" || name.starts_with("sun-awt-X11");
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return java;
}

bool java_here(Display* dpy, Window focus) {
  if (java_class(dpy, focus)) return true;
  // The window itself and its children (a top-level frame holds its proxy).
  Window root = None, parent = None, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, focus, &root, &parent, &children, &n)) return false;
  bool java = false;
  for (unsigned i = 0; i < n && !java; ++i) java = java_class(dpy, children[i]);
  if (children) XFree(children);
  return java;
}

// The process behind a window, from the _NET_WM_PID its toolkit sets, where
// WM_CLIENT_MACHINE says it runs on this machine (a number from elsewhere
// names another machine's process); 0 when either is missing.
long local_pid(Display* dpy, Window w) {
  XTextProperty machine{};
  if (!XGetWMClientMachine(dpy, w, &machine)) return 0;
  const std::string client(reinterpret_cast<const char*>(machine.value), machine.nitems);
  XFree(machine.value);
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) != 0 || client != host) return 0;

  const Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False);
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = 0;
  if (XGetWindowProperty(dpy, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) ==
          Success &&
      type == XA_CARDINAL && format == 32 && n == 1)
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return pid;
}

// KDE's text editor part (KTextEditor: KWrite, Kate, KDevelop, ...) takes
// the text of a key's event in its document view and drops a character
// that is two UTF-16 units there; a Qt line edit of the same program (its
// find bar) takes it. X sees no widget inside a Qt window, so the rule
// goes by the program: one that has the part loaded, read from the
// libraries mapped into its process. Frameworks 5, the version seen doing
// it; a program of another user or machine is not looked into.
bool ktexteditor_here(Display* dpy, Window focus) {
  // Toolkits put the process number on the top-level window, which the
  // focus is or lies in.
  for (Window w = focus; w != None;) {
    if (const long pid = local_pid(dpy, w)) {
      std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
      for (std::string line; std::getline(maps, line);)
        if (line.find("/libKF5TextEditor.so") != std::string::npos) return true;
      return false;
    }
    Window root = None, parent = None, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return false;
    if (children) XFree(children);
    w = parent == root ? None : parent;
  }
  return false;
}

Drops focus_drops(Connection& c) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(c.dpy, &focus, &revert);
  if (focus == PointerRoot) {
    // Keys go to the window under the pointer (no window manager gave the
    // focus to one): its top-level window.
    Window root = None, child = None;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    XQueryPointer(c.dpy, DefaultRootWindow(c.dpy), &root, &child, &rx, &ry, &wx, &wy, &mask);
    focus = child;
  }
  if (focus == None) return Drops::none;
  if (java_here(c.dpy, focus)) return Drops::java;
  if (ktexteditor_here(c.dpy, focus)) return Drops::ktexteditor;
  return Drops::none;
}

Drops beyond_bmp_dropped(char32_t ch) {
  if (ch <= 0xFFFF) return Drops::none;
  try {
    Connection& c = input_connection();
    trap_begin();
    const Drops drops = focus_drops(c);
    trap_end(c, "포커스된 창을 알 수 없습니다");
    return drops;
  } catch (const Error&) {
    return Drops::none;
  }
}

}  // namespace

bool can_type(char32_t ch) { return !char_keysyms(ch).empty() && beyond_bmp_dropped(ch) == Drops::none; }

std::string untypable_reason(char32_t ch) {
  if (!char_keysyms(ch).empty()) {
    switch (beyond_bmp_dropped(ch)) {
      case Drops::java:
        return "는 U+FFFF를 넘는 문자라 지금 포커스된 Java 프로그램이 키 입력으로 받지 못합니다";
      case Drops::ktexteditor:
        return "는 U+FFFF를 넘는 문자라 지금 포커스된 KDE 편집기(KTextEditor: KWrite, Kate 등)가 키 입력으로 받지 "
               "못합니다";
      case Drops::none:
        break;
    }
  }
  return "를 내는 키가 없습니다";
}

}  // namespace mirevo::platform::x11
