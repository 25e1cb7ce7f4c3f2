// Characters the layout lacks, typed through spare key codes (codes without
// symbols) remapped for the purpose, the way remote-desktop hosts do it.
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
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/guardian.h"
#include "platform/x11/x11_keys.h"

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
// A benchmark's stand-in (bench/settle.mjs finds each toolkit's need with
// it): MIREVO_TEST_SETTLE_MS in place of _SETTLE.
double settle_seconds() {
  static const double s = [] {
    const char* v = std::getenv("MIREVO_TEST_SETTLE_MS");
    return v && *v ? std::clamp(std::atof(v), 0.0, 5000.0) / 1000 : _SETTLE;
  }();
  return s;
}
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

std::vector<Slot> _slots;  // spare codes that carry a symbol of ours

Slot* slot_of(KeyCode code) {
  auto it = std::find_if(_slots.begin(), _slots.end(), [&](const Slot& s) { return s.code == code; });
  return it == _slots.end() ? nullptr : &*it;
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

}  // namespace

void note_released(KeyCode code) {
  if (Slot* s = slot_of(code)) s->released_at = monotonic_seconds();
}

void forget_spare_codes() noexcept { _slots.clear(); }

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
  if (const Slot* slot = slot_of(s.code)) sleep_seconds(slot->mapped_at + settle_seconds() - monotonic_seconds());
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

}  // namespace mirevo::platform::x11
