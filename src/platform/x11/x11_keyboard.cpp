// Keys and characters through XTEST. A key is found in the server's current
// XKB map together with the modifiers its level needs (x11_keymap.cpp); what
// the map lacks is typed through spare key codes lent for the purpose
// (x11_spare_codes.cpp). Every code pressed is counted, so a modifier held
// both by name and for a level goes up only when both let go, and the
// guardian hears of every code before it goes down and after it comes up.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/guardian.h"
#include "platform/x11/x11_keys.h"

namespace mirevo::platform::x11 {
namespace {

struct Pressed {
  KeyCode code = 0;
  int count = 0;  // a modifier may be held both by name and for a level
};

struct HeldKey {
  Key key;
  KeyCode code = 0;
  std::vector<KeyCode> modifiers;  // pressed for the key's level, in order
};

std::vector<Pressed> _pressed;  // every code this process holds, oldest first
std::vector<HeldKey> _held;     // keys held through key_event

void press(Display* dpy, KeyCode code) {
  auto it = std::find_if(_pressed.begin(), _pressed.end(), [&](const Pressed& p) { return p.code == code; });
  if (it != _pressed.end()) {
    ++it->count;
    return;
  }
  guardian::hold(guardian::Hold::Key, code);
  XTestFakeKeyEvent(dpy, code, True, CurrentTime);
  _pressed.push_back({code, 1});
}

void release(Display* dpy, KeyCode code) {
  auto it = std::find_if(_pressed.begin(), _pressed.end(), [&](const Pressed& p) { return p.code == code; });
  if (it == _pressed.end()) return;
  if (--it->count > 0) return;
  XTestFakeKeyEvent(dpy, code, False, CurrentTime);
  _pressed.erase(it);
  note_released(code);
  // On its way to the server before the guardian forgets it: what a dead
  // client wrote to its socket is still read.
  XFlush(dpy);
  guardian::let_go(guardian::Hold::Key, code);
}

std::vector<HeldKey>::iterator find_held(const Key& key) {
  return std::find_if(_held.begin(), _held.end(), [&](const HeldKey& h) { return h.key == key; });
}

std::vector<KeySym> keysyms_of(const Key& key, std::string& label) {
  if (key.kind == Key::Kind::Character) {
    label = char_label(key.code);
    return char_keysyms(key.code);
  }
  const auto ks = named_keysym(static_cast<NamedKey>(key.code));
  if (!ks) {
    label = "키 번호 " + std::to_string(key.code);
    return {};
  }
  label = keysym_label(*ks);
  std::vector<KeySym> syms{*ks};
  if (KeySym twin = twin_of(*ks)) syms.push_back(twin);
  return syms;
}

}  // namespace

bool is_pressed(KeyCode code) {
  return std::any_of(_pressed.begin(), _pressed.end(), [&](const Pressed& p) { return p.code == code; });
}

void forget_keyboard_state() noexcept {
  forget_spare_codes();
  _pressed.clear();
  _held.clear();
}

void release_keys(Connection& c) {
  if (!_pressed.empty()) {
    trap_begin();
    for (auto it = _pressed.rbegin(); it != _pressed.rend(); ++it) {
      XTestFakeKeyEvent(c.dpy, it->code, False, CurrentTime);
      note_released(it->code);
    }
    trap_end(c, "키를 뗄 수 없습니다");
    for (const Pressed& p : _pressed) guardian::let_go(guardian::Hold::Key, p.code);
    _pressed.clear();
  }
  _held.clear();
  restore_slots(c, true);
}

void key_event(Key key, bool down) {
  std::string label;
  const std::vector<KeySym> syms = keysyms_of(key, label);
  if (!down) {
    if (find_held(key) == _held.end()) return;  // never pressed by us: nothing to release
    // Looked up again after connecting: a server that went away took the
    // record of what was held with it.
    Connection& c = input_connection();
    auto held = find_held(key);
    if (held == _held.end()) return;
    const HeldKey h = *held;
    _held.erase(held);
    trap_begin();
    release(c.dpy, h.code);
    for (auto it = h.modifiers.rbegin(); it != h.modifiers.rend(); ++it) release(c.dpy, *it);
    trap_end(c, label + "을(를) 뗄 수 없습니다");
    return;
  }
  if (syms.empty()) throw Error(label + "을(를) 누를 수 없습니다: X에 그 키가 없습니다");
  Connection& c = input_connection();
  if (find_held(key) != _held.end()) return;  // already down
  restore_slots(c, false);
  // A named key is pressed as it is, whatever else is held: with Shift held,
  // "shift+a" must stay Shift+a. Only the modifiers of the key's own level
  // (Shift for "!") are added.
  const Stroke s = stroke_for(c, syms, 0, label + "을(를) 누를 수 없습니다");
  await_settled(c, s);
  trap_begin();
  for (KeyCode m : s.modifiers) press(c.dpy, m);
  press(c.dpy, s.code);
  _held.push_back({key, s.code, s.modifiers});
  trap_end(c, label + "을(를) 누를 수 없습니다");
}

void type_character(char32_t ch) {
  const std::vector<KeySym> syms = char_keysyms(ch);
  const std::string label = char_label(ch);
  if (syms.empty()) throw Error(label + "을(를) 입력할 수 없습니다: 그 문자를 내는 키가 없습니다");
  Connection& c = input_connection();
  restore_slots(c, false);
  // The character must come out as asked, so modifiers in force (Caps Lock,
  // a held Shift) count when the level is chosen.
  const Stroke s = stroke_for(c, syms, ~0u, label + "을(를) 입력할 수 없습니다");
  await_settled(c, s);
  trap_begin();
  for (KeyCode m : s.modifiers) press(c.dpy, m);
  press(c.dpy, s.code);
  release(c.dpy, s.code);
  for (auto it = s.modifiers.rbegin(); it != s.modifiers.rend(); ++it) release(c.dpy, *it);
  trap_end(c, label + "을(를) 입력할 수 없습니다");
}

bool holds_key(unsigned code) { return is_pressed(static_cast<KeyCode>(code)); }

}  // namespace mirevo::platform::x11
