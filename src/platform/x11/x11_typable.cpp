// Which characters can be typed here: those some key can carry, except
// where the focused window cannot take them as key presses.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>
#include <string_view>

#include "platform/x11/x11_keys.h"

namespace mirevo::platform::x11 {
namespace {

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

bool focus_is_java(Connection& c) {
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
  if (focus == None) return false;
  if (java_class(c.dpy, focus)) return true;
  // The window itself and its children (a top-level frame holds its proxy).
  Window root = None, parent = None, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(c.dpy, focus, &root, &parent, &children, &n)) return false;
  bool java = false;
  for (unsigned i = 0; i < n && !java; ++i) java = java_class(c.dpy, children[i]);
  if (children) XFree(children);
  return java;
}

bool beyond_java(char32_t ch) {
  if (ch <= 0xFFFF) return false;
  try {
    Connection& c = input_connection();
    trap_begin();
    const bool java = focus_is_java(c);
    trap_end(c, "포커스된 창을 알 수 없습니다");
    return java;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace

bool can_type(char32_t ch) { return !char_keysyms(ch).empty() && !beyond_java(ch); }

std::string untypable_reason(char32_t ch) {
  if (!char_keysyms(ch).empty() && beyond_java(ch))
    return "는 U+FFFF를 넘는 문자라 지금 포커스된 Java 프로그램이 키 입력으로 받지 못합니다";
  return "를 내는 키가 없습니다";
}

}  // namespace mirevo::platform::x11
