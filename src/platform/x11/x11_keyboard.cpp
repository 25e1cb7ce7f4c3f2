// Keys and characters through XTEST. A key is found in the server's current
// XKB map together with the modifiers its level needs; what the map lacks is
// typed through spare key codes (codes without symbols) remapped for the
// purpose, the way remote-desktop hosts do it.
//
// A remapped code is not reused or restored until a cool-down has passed
// since its key went up: an application may translate the event after we
// have sent it, against whatever mapping the code has then. A code keeps its
// character while it is in use, so a text that repeats characters (Hangul
// syllables, accented letters) remaps only for the first of each; every
// remapping makes every client of the display read the keyboard map again.
// Typed text is mapped ahead in batches: every character ahead that the
// layout lacks, as many as there are codes to lend, is mapped at once, and
// the batch's first key waits until every client has had time to read the
// new map (_SETTLE). No code changes its meaning while the batch is typed,
// so an application that reads the map late (through an input method, say)
// still reads the map the keys were pressed with.
// Codes idle for a while are given back at the next keyboard call, all of
// them on release_all() (which waits the cool-down out) and at exit.
#include <X11/XKBlib.h>
#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/guardian.h"
#include "platform/keys.h"
#include "platform/platform.h"
#include "platform/utf8.h"
#include "platform/x11/x11.h"

namespace mirevo::platform::x11 {

namespace {


// Long enough for a busy application to translate a key event before the
// code it arrived on means something else.
constexpr double _COOL_DOWN = 0.2;
// A code unused this long goes back to the layout at the next keyboard call.
constexpr double _LINGER = 2.0;
// Between remapping a code and sending its key. Chromium needed 3 ms on an
// idle machine; LibreOffice's own X11 toolkit, on a loaded two-core machine,
// still read a code remapped 0.15 s earlier with its old symbol now and then
// (see the README's typing figures). Paid once per batch of typed text, not
// per character.
constexpr double _SETTLE = 0.3;
// Enough codes that typing at the 0.02 s interval never waits for a
// cool-down (0.2 s / 0.02 s = 10 codes in flight) and a text's common
// characters stay mapped. Spare codes are few (a standard evdev map has about
// twenty) and other tools borrow them too, so some are always left free.
constexpr std::size_t _POOL_SIZE = 24;
constexpr std::size_t _LEAVE_FREE = 4;

// Cool-downs run on the real clock: they wait for other programs.
double monotonic_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void sleep_seconds(double s) {
  if (s > 0) std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

struct Slot {
  KeyCode code = 0;
  KeySym sym = NoSymbol;
  double released_at = 0;  // monotonic_seconds(); cool-down runs from here
  double mapped_at = 0;    // when `sym` was put on the code
};

struct Pressed {
  KeyCode code = 0;
  int count = 0;  // a modifier may be held both by name and for a level
};

struct HeldKey {
  Key key;
  KeyCode code = 0;
  std::vector<KeyCode> modifiers;  // pressed for the key's level, in order
};

std::vector<Slot> _slots;        // spare codes that carry a symbol of ours
std::vector<Pressed> _pressed;   // every code this process holds, oldest first
std::vector<HeldKey> _held;      // keys held through key_event

struct XkbFree {
  void operator()(XkbDescPtr xkb) const { XkbFreeKeyboard(xkb, 0, True); }
};

// The server's map and state, read afresh for each call: the person may
// switch layouts at any time, and a stale map types the wrong characters.
struct Keymap {
  std::unique_ptr<XkbDescRec, XkbFree> xkb;
  int group = 0;
  unsigned state_mods = 0;
  std::array<KeyCode, 8> modifier_key{};  // a non-locking key per real modifier
};

struct Stroke {
  KeyCode code = 0;
  std::vector<KeyCode> modifiers;
};

// ---- Names for messages

std::string utf8(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return s;
}

std::string char_label(char32_t c) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
  const bool printable = c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0) &&
                         !(c >= 0xD800 && c < 0xE000) && c <= 0x10FFFF;
  if (!printable) return std::string("문자 ") + code;
  return "문자 \"" + utf8(c) + "\"(" + code + ")";
}

std::string keysym_label(KeySym ks) {
  const char* name = XKeysymToString(ks);
  return name ? std::string("키 \"") + name + "\"" : "키 " + std::to_string(ks);
}

// ---- Symbols

std::optional<KeySym> named_keysym(NamedKey k) {
  switch (k) {
    case NamedKey::Return: return XK_Return;
    case NamedKey::Escape: return XK_Escape;
    case NamedKey::Tab: return XK_Tab;
    case NamedKey::Space: return XK_space;
    case NamedKey::BackSpace: return XK_BackSpace;
    case NamedKey::Delete: return XK_Delete;
    case NamedKey::Insert: return XK_Insert;
    case NamedKey::Home: return XK_Home;
    case NamedKey::End: return XK_End;
    case NamedKey::PageUp: return XK_Prior;
    case NamedKey::PageDown: return XK_Next;
    case NamedKey::Left: return XK_Left;
    case NamedKey::Up: return XK_Up;
    case NamedKey::Right: return XK_Right;
    case NamedKey::Down: return XK_Down;
    case NamedKey::ShiftL: return XK_Shift_L;
    case NamedKey::ShiftR: return XK_Shift_R;
    case NamedKey::ControlL: return XK_Control_L;
    case NamedKey::ControlR: return XK_Control_R;
    case NamedKey::AltL: return XK_Alt_L;
    case NamedKey::AltR: return XK_Alt_R;
    case NamedKey::SuperL: return XK_Super_L;
    case NamedKey::SuperR: return XK_Super_R;
    case NamedKey::CapsLock: return XK_Caps_Lock;
    case NamedKey::NumLock: return XK_Num_Lock;
    case NamedKey::ScrollLock: return XK_Scroll_Lock;
    case NamedKey::PrintScreen: return XK_Print;
    case NamedKey::Pause: return XK_Pause;
    case NamedKey::Menu: return XK_Menu;
    case NamedKey::KPEnter: return XK_KP_Enter;
    case NamedKey::KPAdd: return XK_KP_Add;
    case NamedKey::KPSubtract: return XK_KP_Subtract;
    case NamedKey::KPMultiply: return XK_KP_Multiply;
    case NamedKey::KPDivide: return XK_KP_Divide;
    case NamedKey::KPDecimal: return XK_KP_Decimal;
    case NamedKey::VolumeUp: return XF86XK_AudioRaiseVolume;
    case NamedKey::VolumeDown: return XF86XK_AudioLowerVolume;
    case NamedKey::VolumeMute: return XF86XK_AudioMute;
    case NamedKey::MediaPlayPause: return XF86XK_AudioPlay;
    case NamedKey::MediaNext: return XF86XK_AudioNext;
    case NamedKey::MediaPrev: return XF86XK_AudioPrev;
    case NamedKey::MediaStop: return XF86XK_AudioStop;
    case NamedKey::Help: return XK_Help;
    case NamedKey::Clear: return XK_Clear;
    default: break;
  }
  const auto v = static_cast<unsigned>(k);
  if (v >= static_cast<unsigned>(NamedKey::F1) && v <= static_cast<unsigned>(NamedKey::F24)) {
    return XK_F1 + (v - static_cast<unsigned>(NamedKey::F1));
  }
  if (v >= static_cast<unsigned>(NamedKey::KP0) && v <= static_cast<unsigned>(NamedKey::KP9)) {
    return XK_KP_0 + (v - static_cast<unsigned>(NamedKey::KP0));
  }
  return std::nullopt;
}

// Keys whose job the twin can do when a layout has only one of the pair; a
// spare code would carry the symbol but not the modifier.
KeySym twin_of(KeySym ks) {
  switch (ks) {
    case XK_Shift_R: return XK_Shift_L;
    case XK_Control_R: return XK_Control_L;
    case XK_Alt_R: return XK_Alt_L;
    case XK_Super_R: return XK_Super_L;
    default: return NoSymbol;
  }
}

// Text controls that have a key of their own.
std::optional<KeySym> control_keysym(char32_t c) {
  switch (c) {
    case U'\n':
    case U'\r': return XK_Return;
    case U'\t': return XK_Tab;
    case U'\b': return XK_BackSpace;
    case U'\x1b': return XK_Escape;
    case U'\x7f': return XK_Delete;
    default: return std::nullopt;
  }
}

// The symbols a layout may use for a character: Latin-1 symbols equal their
// code points, everything else has 0x01000000 + code point (some layouts also
// spell Latin-1 characters that way).
std::vector<KeySym> char_keysyms(char32_t c) {
  if (auto ks = control_keysym(c)) return {*ks};
  const bool latin1 = (c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF);
  const bool other = c > 0xFF && c <= 0x10FFFF && !(c >= 0xD800 && c < 0xE000);
  if (latin1) return {static_cast<KeySym>(c), static_cast<KeySym>(0x01000000 | c)};
  if (other) return {static_cast<KeySym>(0x01000000 | c)};
  return {};
}

// ---- The map

bool is_locking(KeySym ks) {
  switch (ks) {
    case XK_Caps_Lock:
    case XK_Shift_Lock:
    case XK_Num_Lock:
    case XK_Scroll_Lock:
    case XK_Kana_Lock:
    case XK_ISO_Lock:
    case XK_ISO_Level3_Lock:
    case XK_ISO_Level5_Lock:
    case XK_ISO_Group_Lock:
    case XK_ISO_Next_Group_Lock:
    case XK_ISO_Prev_Group_Lock:
    case XK_ISO_First_Group_Lock:
    case XK_ISO_Last_Group_Lock: return true;
    default: return false;
  }
}

int effective_group(XkbDescPtr xkb, int kc, int group) {
  const int groups = XkbKeyNumGroups(xkb, kc);
  return groups > 0 ? group % groups : 0;
}

bool has_symbols(XkbDescPtr xkb, int kc) {
  const int n = XkbKeyNumSyms(xkb, kc);
  const KeySym* syms = XkbKeySymsPtr(xkb, kc);
  return std::any_of(syms, syms + n, [](KeySym s) { return s != NoSymbol; });
}

Keymap load_keymap(Connection& c) {
  Keymap km;
  trap_begin();
  km.xkb.reset(XkbGetMap(c.dpy, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd));
  XkbStateRec state{};
  const Status st = XkbGetState(c.dpy, XkbUseCoreKbd, &state);
  trap_end(c, "키보드 배치를 읽을 수 없습니다");
  if (!km.xkb || !km.xkb->map || st != Success) {
    throw Error("X 디스플레이 " + display_label() +
                "(DISPLAY)의 키보드 배치를 읽을 수 없습니다: 서버에 XKB 확장이 없습니다");
  }
  km.group = state.group;
  km.state_mods = state.mods;
  XkbDescPtr xkb = km.xkb.get();
  for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
    const unsigned mods = xkb->map->modmap ? xkb->map->modmap[kc] : 0;
    if (!mods || XkbKeyNumGroups(xkb, kc) == 0) continue;
    const KeySym ks = XkbKeySymEntry(xkb, kc, 0, effective_group(xkb, kc, km.group));
    if (ks == NoSymbol || is_locking(ks)) continue;
    for (int bit = 0; bit < 8; ++bit) {
      if ((mods & (1u << bit)) && !km.modifier_key[bit]) km.modifier_key[bit] = static_cast<KeyCode>(kc);
    }
  }
  return km;
}

int level_of(const XkbKeyTypeRec& type, unsigned mods) {
  const unsigned relevant = mods & type.mods.mask;
  for (int i = 0; i < type.map_count; ++i) {
    const XkbKTMapEntryRec& e = type.map[i];
    if (e.active && e.mods.mask == relevant) return e.level;
  }
  return 0;
}

// The key with `ks` that needs the fewest modifiers pressed on top of
// `state_mods` (the modifiers in force), or nothing.
std::optional<Stroke> find_stroke(const Keymap& km, KeySym ks, unsigned state_mods) {
  XkbDescPtr xkb = km.xkb.get();
  std::optional<Stroke> best;
  int best_cost = 99;
  for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
    if (XkbKeyNumGroups(xkb, kc) == 0) continue;
    const int g = effective_group(xkb, kc, km.group);
    const XkbKeyTypeRec& type = *XkbKeyKeyType(xkb, kc, g);
    for (int level = 0; level < type.num_levels; ++level) {
      if (XkbKeySymEntry(xkb, kc, level, g) != ks) continue;
      auto consider = [&](unsigned mask) {
        if (level_of(type, mask | state_mods) != level) return;
        const unsigned to_press = mask & ~state_mods;
        const int cost = std::popcount(to_press);
        if (cost >= best_cost) return;
        Stroke s{static_cast<KeyCode>(kc), {}};
        for (int bit = 0; bit < 8; ++bit) {
          if (!(to_press & (1u << bit))) continue;
          if (!km.modifier_key[bit]) return;
          s.modifiers.push_back(km.modifier_key[bit]);
        }
        best = std::move(s);
        best_cost = cost;
      };
      // Every combination of the type's modifiers, not only those listed for
      // this level: with Caps Lock on, the first level of a letter takes Shift.
      const unsigned all = type.mods.mask & 0xFF;
      for (unsigned mask = all;; mask = (mask - 1) & all) {
        consider(mask);
        if (mask == 0) break;
      }
    }
  }
  return best;
}

// ---- Held codes and spare slots

Slot* slot_of(KeyCode code) {
  auto it = std::find_if(_slots.begin(), _slots.end(), [&](const Slot& s) { return s.code == code; });
  return it == _slots.end() ? nullptr : &*it;
}

bool is_pressed(KeyCode code) {
  return std::any_of(_pressed.begin(), _pressed.end(), [&](const Pressed& p) { return p.code == code; });
}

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
  if (Slot* s = slot_of(code)) s->released_at = monotonic_seconds();
  // On its way to the server before the guardian forgets it: what a dead
  // client wrote to its socket is still read.
  XFlush(dpy);
  guardian::let_go(guardian::Hold::Key, code);
}

// Gives slots back to the layout: those unused for _LINGER, or with `all`
// every slot not held down, after waiting out their cool-downs.
void restore_slots(Connection& c, bool all) {
  if (_slots.empty()) return;
  double now = monotonic_seconds();
  const double keep = all ? _COOL_DOWN : _LINGER;
  if (all) {
    double until = now;
    for (const Slot& s : _slots) {
      if (!is_pressed(s.code)) until = std::max(until, s.released_at + _COOL_DOWN);
    }
    if (until > now) sleep_seconds(until - now);
    now = monotonic_seconds();
  }
  std::vector<KeyCode> gone;
  trap_begin();
  for (auto it = _slots.begin(); it != _slots.end();) {
    if (is_pressed(it->code) || now < it->released_at + keep) {
      ++it;
      continue;
    }
    // Only undo our own mapping; another program may have taken the code since.
    int per_code = 0;
    KeySym* current = XGetKeyboardMapping(c.dpy, it->code, 1, &per_code);
    const bool ours = current && per_code > 0 && current[0] == it->sym;
    if (current) XFree(current);
    if (ours) {
      KeySym none = NoSymbol;
      XChangeKeyboardMapping(c.dpy, it->code, 1, &none, 1);
    }
    gone.push_back(it->code);
    it = _slots.erase(it);
  }
  trap_end(c, "키보드 배치를 되돌릴 수 없습니다");
  for (KeyCode code : gone) guardian::let_go(guardian::Hold::Remap, code);
}

// The symbols a spare code gets for `ks`: a letter its case pair, so the
// server gives the key a type that takes Caps Lock into account (otherwise
// clients capitalise it on their own); anything else the same symbol on
// both levels.
std::array<KeySym, 2> spare_symbols(KeySym ks) {
  KeySym lower = ks, upper = ks;
  XConvertCase(ks, &lower, &upper);
  if (lower != upper && (ks == lower || ks == upper)) return {lower, upper};
  return {ks, ks};
}

// Chooses a spare code for `ks` (a fresh one, or the slot idle longest once
// its cool-down is over) and records it as carrying `ks`; the caller puts
// the symbols on it.
KeyCode lend_code(const Keymap& km, KeySym ks, const std::string& what) {
  XkbDescPtr xkb = km.xkb.get();
  KeyCode code = 0;
  if (_slots.size() < _POOL_SIZE) {
    // From the top: tools that borrow a single scratch code tend to take the
    // lowest free one.
    std::size_t free = 0;
    for (int kc = xkb->max_key_code; kc >= xkb->min_key_code && free <= _LEAVE_FREE; --kc) {
      const bool in_modmap = xkb->map->modmap && xkb->map->modmap[kc];
      if (!has_symbols(xkb, kc) && !in_modmap && !is_pressed(static_cast<KeyCode>(kc)) &&
          !slot_of(static_cast<KeyCode>(kc))) {
        if (free++ == 0) code = static_cast<KeyCode>(kc);
      }
    }
    // A map with only a few spare codes still lends one.
    if (free > _LEAVE_FREE || (_slots.empty() && free > 0)) {
      _slots.push_back({code, NoSymbol, 0});
    } else {
      code = 0;
    }
  }
  if (!code) {
    Slot* oldest = nullptr;
    for (Slot& s : _slots) {
      if (!is_pressed(s.code) && (!oldest || s.released_at < oldest->released_at)) oldest = &s;
    }
    if (!oldest) throw Error(what + ": 키보드 배치에 빌려 쓸 빈 키 코드가 남아 있지 않습니다");
    const double wait = oldest->released_at + _COOL_DOWN - monotonic_seconds();
    if (wait > 0) sleep_seconds(wait);
    code = oldest->code;
  }
  Slot* slot = slot_of(code);
  slot->sym = spare_symbols(ks)[0];
  slot->released_at = slot->mapped_at = monotonic_seconds();
  guardian::hold(guardian::Hold::Remap, code, slot->sym);
  return code;
}

// Puts the symbols of the lent codes on them. Codes next to each other go in
// one request, so every client hears of them in one notice and reads them
// together: a client that handles a burst of notices one by one may act on
// the last alone and keep old symbols for the rest (seen in LibreOffice).
void write_codes(Connection& c, const std::vector<std::pair<KeyCode, KeySym>>& lent, const std::string& what) {
  if (lent.empty()) return;
  KeyCode lo = 255, hi = 0;
  for (const auto& [code, ks] : lent) lo = std::min(lo, code), hi = std::max(hi, code);
  const int n = hi - lo + 1;
  int per = 0;
  KeySym* current = XGetKeyboardMapping(c.dpy, lo, n, &per);
  // The codes in between must be spare too (no symbols) or ours: a key of
  // the layout is never written, so a gap of those splits the request.
  bool contiguous = current != nullptr;
  for (int i = 0; contiguous && i < n; ++i) {
    const KeyCode code = static_cast<KeyCode>(lo + i);
    const bool mine = std::any_of(lent.begin(), lent.end(), [&](const auto& l) { return l.first == code; });
    if (mine || slot_of(code)) continue;
    for (int j = 0; j < per; ++j) contiguous = contiguous && current[i * per + j] == NoSymbol;
  }
  if (current) XFree(current);
  trap_begin();
  if (contiguous) {
    std::vector<KeySym> syms(static_cast<std::size_t>(n) * 2, NoSymbol);
    for (int i = 0; i < n; ++i) {
      const Slot* slot = slot_of(static_cast<KeyCode>(lo + i));
      if (!slot) continue;
      const auto pair = spare_symbols(slot->sym);
      syms[i * 2] = pair[0];
      syms[i * 2 + 1] = pair[1];
    }
    XChangeKeyboardMapping(c.dpy, lo, 2, syms.data(), n);
  } else {
    for (const auto& [code, ks] : lent) {
      auto pair = spare_symbols(ks);
      XChangeKeyboardMapping(c.dpy, code, 2, pair.data(), 1);
    }
  }
  trap_end(c, what + ": 빈 키 코드를 다시 배치할 수 없습니다");
}

// Puts `ks` on a spare code and returns that code.
KeyCode map_spare(Connection& c, const Keymap& km, KeySym ks, const std::string& what) {
  const KeyCode code = lend_code(km, ks, what);
  write_codes(c, {{code, ks}}, what);
  return code;
}

// Finds `ks` (or one of its alternatives) with the modifiers its level needs,
// mapping the first one onto a spare code when the layout has none of them.
Stroke stroke_for(Connection& c, const std::vector<KeySym>& syms, unsigned state_mods_mask,
                  const std::string& what) {
  Keymap km = load_keymap(c);
  const unsigned state = km.state_mods & state_mods_mask;
  for (KeySym ks : syms) {
    if (auto s = find_stroke(km, ks, state)) return *s;
  }
  map_spare(c, km, syms.front(), what);
  km = load_keymap(c);
  if (auto s = find_stroke(km, syms.front(), km.state_mods & state_mods_mask)) return *s;
  throw Error(what + ": X 서버가 다시 배치한 키 코드를 받아들이지 않았습니다");
}

// Every client learns of a remapping from an event and reads the new map in
// its own time; one that gets the key first translates it with the old map
// and types nothing, or the code's previous character (seen in Chromium).
// So a key on a freshly remapped code waits until _SETTLE has passed.
void await_settled(const Stroke& s) {
  if (const Slot* slot = slot_of(s.code)) sleep_seconds(slot->mapped_at + _SETTLE - monotonic_seconds());
}

// How many codes could carry characters of ours at once now: those lent
// already and not held down, and the spare ones still to lend.
std::size_t lendable(const Keymap& km) {
  XkbDescPtr xkb = km.xkb.get();
  std::size_t free = 0;
  for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
    const bool in_modmap = xkb->map->modmap && xkb->map->modmap[kc];
    if (!has_symbols(xkb, kc) && !in_modmap && !is_pressed(static_cast<KeyCode>(kc)) &&
        !slot_of(static_cast<KeyCode>(kc)))
      ++free;
  }
  std::size_t fresh = free > _LEAVE_FREE ? free - _LEAVE_FREE : (_slots.empty() && free > 0 ? 1 : 0);
  fresh = std::min(fresh, _POOL_SIZE > _slots.size() ? _POOL_SIZE - _slots.size() : 0);
  std::size_t reusable = 0;
  for (const Slot& s : _slots) reusable += !is_pressed(s.code);
  return fresh + reusable;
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


void forget_keyboard_state() noexcept {
  _slots.clear();
  _pressed.clear();
  _held.clear();
}

void release_keys(Connection& c) {
  if (!_pressed.empty()) {
    trap_begin();
    for (auto it = _pressed.rbegin(); it != _pressed.rend(); ++it) {
      XTestFakeKeyEvent(c.dpy, it->code, False, CurrentTime);
      if (Slot* s = slot_of(it->code)) s->released_at = monotonic_seconds();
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
  await_settled(s);
  trap_begin();
  for (KeyCode m : s.modifiers) press(c.dpy, m);
  press(c.dpy, s.code);
  _held.push_back({key, s.code, s.modifiers});
  trap_end(c, label + "을(를) 누를 수 없습니다");
}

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

void prepare_text(std::u32string_view upcoming) {
  if (upcoming.empty()) return;
  Connection& c = input_connection();
  restore_slots(c, false);
  Keymap km = load_keymap(c);
  const auto in_map = [&](const std::vector<KeySym>& syms) {
    return std::any_of(syms.begin(), syms.end(), [&](KeySym ks) { return find_stroke(km, ks, km.state_mods).has_value(); });
  };
  // Nothing to do while the next character has its key: a batch is under way.
  const std::vector<KeySym> next = char_keysyms(upcoming.front());
  if (next.empty() || in_map(next)) return;
  // The characters ahead, as far as the codes that can be lent reach: those
  // the map has keep their codes (touched, so no other takes them), the rest
  // are mapped now, all before the first of them is typed.
  const std::size_t room = lendable(km);
  std::vector<KeySym> batch, kept;
  const double now = monotonic_seconds();
  for (char32_t ch : upcoming) {
    const std::vector<KeySym> syms = char_keysyms(ch);
    if (syms.empty()) continue;
    const KeySym ks = syms.front();
    if (std::find(batch.begin(), batch.end(), ks) != batch.end() || std::find(kept.begin(), kept.end(), ks) != kept.end())
      continue;
    Slot* mine = nullptr;
    for (Slot& s : _slots) mine = s.sym == ks ? &s : mine;
    if (in_map(syms) && !mine) continue;  // the layout's own key
    if (batch.size() + kept.size() >= room) break;
    if (mine) {
      mine->released_at = std::max(mine->released_at, now);
      kept.push_back(ks);
    } else {
      batch.push_back(ks);
    }
  }
  std::vector<std::pair<KeyCode, KeySym>> lent;
  for (KeySym ks : batch) lent.emplace_back(lend_code(km, ks, keysym_label(ks) + "을(를) 배치할 수 없습니다"), ks);
  write_codes(c, lent, "입력할 문자를 배치할 수 없습니다");
}

void prepare_character(char32_t ch) { prepare_text(std::u32string_view(&ch, 1)); }

void type_character(char32_t ch) {
  const std::vector<KeySym> syms = char_keysyms(ch);
  const std::string label = char_label(ch);
  if (syms.empty()) throw Error(label + "을(를) 입력할 수 없습니다: 그 문자를 내는 키가 없습니다");
  Connection& c = input_connection();
  restore_slots(c, false);
  // The character must come out as asked, so modifiers in force (Caps Lock,
  // a held Shift) count when the level is chosen.
  const Stroke s = stroke_for(c, syms, ~0u, label + "을(를) 입력할 수 없습니다");
  await_settled(s);
  trap_begin();
  for (KeyCode m : s.modifiers) press(c.dpy, m);
  press(c.dpy, s.code);
  release(c.dpy, s.code);
  for (auto it = s.modifiers.rbegin(); it != s.modifiers.rend(); ++it) release(c.dpy, *it);
  trap_end(c, label + "을(를) 입력할 수 없습니다");
}

bool holds_key(unsigned code) { return is_pressed(static_cast<KeyCode>(code)); }

}  // namespace mirevo::platform::x11
