// Characters the layout lacks, typed through spare key codes (codes without
// symbols) remapped for the purpose, the way remote-desktop hosts do it.
//
// A code keeps its character while it is in use, so a text that repeats
// characters (Hangul syllables, accented letters) remaps only for the first
// of each; every remapping makes every client of the display read the
// keyboard map again. Typed text is mapped ahead in batches: every character
// ahead that the layout lacks, as many as there are codes to lend, in one
// change (one request, or a burst inside a server grab, so every client takes
// all its notices off the socket together and fetches once). No code changes
// its meaning while the batch is typed.
//
// The server tells which client read the map when, and how
// (x11_map_reads.cpp); the waits are on the application that has the focus:
// - the batch's first key waits until it has read the new map, or at most
//   _SETTLE (one that reads when it looks up its next key does so then,
//   after the notice; it is learnt as such and not waited for again);
// - the next change waits until it has read the map since the last one and
//   its fetch is over (Xlib forgets a notice that arrives during its fetch),
//   at most _READ_LIMIT;
// - a code takes another character only once the key it last carried has
//   been looked up: for an application that reads the map in turn with its
//   keys, once it has read after a later change (a change that changes
//   nothing is made for it when needed); for Xlib, which may look a queued
//   key up in a map that changed after the key was sent, _REUSE_AFTER after
//   the key went up; where the server cannot tell, the cool-down.
// When the keys go to another application than before, every lent code is
// written again, so it hears of each of them even if it missed a notice.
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
#include "sys/test_switch.h"

namespace mirevo::platform::x11 {
namespace {

// Where the server cannot tell who read what: long enough for a busy
// application to translate a key event before the code it arrived on means
// something else.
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
// it): the test switch MIREVO_TEST_SETTLE_MS in place of _SETTLE.
double settle_seconds() {
  static const double s = [] {
    const char* v = sys::test_switch("MIREVO_TEST_SETTLE_MS");
    return v && *v ? std::clamp(std::atof(v), 0.0, 5000.0) / 1000 : _SETTLE;
  }();
  return s;
}
// How long after its key went up a lent code is taken for another character
// when nothing tells that the application has looked the key up: Xlib's
// applications that fall further behind their keys than this may still read
// a queued key in the newer map.
constexpr double _REUSE_AFTER = 0.5;
// Longest wait for the focused application to read the map since the last
// change, when keys on lent codes went to it; when none did, a client that
// reads at once has done so by then. At an ending (release_all) the short
// one, so an application that is not reading holds nothing up. Every wait
// here is short: the stop switch is looked at between characters.
constexpr double _READ_LIMIT = 0.5;
constexpr double _READ_LIMIT_IDLE = 0.05;
constexpr double _READ_LIMIT_ENDING = 0.25;
// Longest wait for its fetch to be over: a request of its own after the read.
constexpr double _FETCH_LIMIT = 0.1;
// How often the focus is asked whether it moved to another application.
constexpr double _FOCUS_CHECK = 0.25;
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
  // Its last key: whom it went to, and after how many changes of the map.
  XID key_client = 0;
  std::uint64_t key_epoch = 0;
  bool keyed = false;
};

std::vector<Slot> _slots;  // spare codes that carry a symbol of ours

// The application the keys went to at the last change of the map, and what
// it did since (x11_map_reads.cpp tells).
XID _client = 0;
bool _keys_out = false;   // keys on lent codes went out since the change
bool _unread_key = false; // the first of them went before it had read the map
std::vector<XID> _lazy;   // applications that read the map only at their next key
// Applications whose own connection never reads the map (another one of the
// program's does: Chromium's), with the changes they let pass unread; from
// two on, they are not waited for, and the timers alone hold.
std::vector<std::pair<XID, int>> _unread;
double _focus_checked = 0;
// The last write of lent codes; the first key on one of them waits.
double _written_at = 0;
bool _await_first = false;

bool is_lazy(XID client) { return std::find(_lazy.begin(), _lazy.end(), client) != _lazy.end(); }

bool reads_elsewhere(XID client) {
  if (changes_read(client) > 0) std::erase_if(_unread, [&](const auto& u) { return u.first == client; });
  return std::any_of(_unread.begin(), _unread.end(), [&](const auto& u) { return u.first == client && u.second >= 2; });
}

void note_unread(XID client) {
  if (changes_read(client) > 0) return;
  for (auto& u : _unread) {
    if (u.first == client) {
      ++u.second;
      return;
    }
  }
  _unread.emplace_back(client, 1);
}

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

// When the code can take another symbol: once the application its last key
// went to has certainly looked that key up. One that reads the map in turn
// with its keys has, once it read the map after a change made after that
// key; for Xlib, and for an application not yet seen reading, only time
// tells (_REUSE_AFTER since the key went up), as it does where the server
// cannot say who read what (the cool-down).
double safe_at(const Slot& s) {
  if (!s.keyed) return 0;
  if (!s.key_client) return s.released_at + _COOL_DOWN;
  if (reads_in_order(s.key_client) && changes_read(s.key_client) > s.key_epoch) return 0;
  return s.released_at + _REUSE_AFTER;
}

bool safe_to_remap(const Slot& s) { return !is_pressed(s.code) && monotonic_seconds() >= safe_at(s); }

// Chooses a spare code for `ks` (a fresh one, or of the slots safe to remap
// once their cool-downs are over the one whose character comes back last in
// the text ahead, `ahead`, or the one idle longest) and records it as
// carrying `ks`; the caller puts the symbols on it.
KeyCode lend_code(const Keymap& km, KeySym ks, const std::string& what, std::u32string_view ahead = {}) {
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
    // The one safe soonest; of those safe now, the one needed again last
    // (never, at best), then the one idle longest.
    const double now = monotonic_seconds();
    const auto ready = [&](const Slot& s) { return std::max({safe_at(s), s.released_at + _COOL_DOWN, now}); };
    // Where each lent character comes next, within the next 512 characters.
    std::vector<std::pair<KeySym, std::size_t>> first;
    const std::size_t horizon = std::min<std::size_t>(ahead.size(), 512);
    for (std::size_t i = horizon; i-- > 0;) {
      const std::vector<KeySym> syms = char_keysyms(ahead[i]);
      if (syms.empty()) continue;
      const KeySym sym = spare_symbols(syms.front())[0];
      auto it = std::find_if(first.begin(), first.end(), [&](const auto& f) { return f.first == sym; });
      if (it == first.end()) first.emplace_back(sym, i); else it->second = i;
    }
    const auto next_use = [&](const Slot& s) {
      auto it = std::find_if(first.begin(), first.end(), [&](const auto& f) { return f.first == s.sym; });
      return it == first.end() ? horizon : it->second;
    };
    Slot* next = nullptr;
    for (Slot& s : _slots) {
      if (is_pressed(s.code)) continue;
      const bool better = !next || ready(s) < ready(*next) ||
                          (ready(s) == ready(*next) && (next_use(s) > next_use(*next) ||
                                                        (next_use(s) == next_use(*next) && s.released_at < next->released_at)));
      if (better) next = &s;
    }
    if (!next) throw Error(what + ": 키보드 배치에 빌려 쓸 빈 키 코드가 남아 있지 않습니다");
    sleep_seconds(ready(*next) - now);
    code = next->code;
  }
  Slot* slot = slot_of(code);
  slot->sym = spare_symbols(ks)[0];
  slot->released_at = slot->mapped_at = monotonic_seconds();
  slot->keyed = false;
  guardian::hold(guardian::Hold::Remap, code, slot->sym);
  return code;
}

// Before a change of the map: the focused application has read the map
// since the last change and its fetch is over, or the waits are up.
void before_change(Connection& c, double limit) {
  if (!watch_map_reads(c)) return;
  const XID f = focused_client(c);
  if (f && !reads_elsewhere(f)) {
    if (!map_read(f) && !await_map_read(f, f == _client && _keys_out ? limit : std::min(limit, _READ_LIMIT_IDLE)) &&
        f == _client && _keys_out)
      note_unread(f);
    if (map_read(f)) {
      // Keys went out before it read, and it read once they had: it reads
      // when it looks one up.
      if (f == _client && _unread_key && !is_lazy(f)) _lazy.push_back(f);
      await_read_done(c, f, _FETCH_LIMIT);
    }
  }
  _client = f;
}

// The server has handled `requests` changes of ours.
void after_change(unsigned requests) {
  note_map_changed(requests);
  _keys_out = _unread_key = false;
}

// Puts the symbols of the lent codes on them. Codes next to each other go in
// one request, the rest in a burst inside a server grab, so every client
// reads all their notices off its socket at once and fetches once: a client
// whose fetch for the first notice is under way when the next arrives
// forgets the next (Xlib does) and keeps old symbols (seen in LibreOffice).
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
  before_change(c, _READ_LIMIT);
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
    XGrabServer(c.dpy);
    for (const auto& [code, ks] : lent) {
      auto pair = spare_symbols(ks);
      XChangeKeyboardMapping(c.dpy, code, 2, pair.data(), 1);
    }
    XUngrabServer(c.dpy);
  }
  trap_end(c, what + ": 빈 키 코드를 다시 배치할 수 없습니다");
  after_change(contiguous ? 1 : static_cast<unsigned>(lent.size()));
  _written_at = monotonic_seconds();
  _await_first = true;
  for (const auto& [code, ks] : lent) {
    if (Slot* slot = slot_of(code)) slot->mapped_at = _written_at;
  }
}

// Whether the keys now go to another application than at the last change
// (asked at most every _FOCUS_CHECK).
bool focus_moved(Connection& c) {
  const double now = monotonic_seconds();
  if (now < _focus_checked + _FOCUS_CHECK || !watch_map_reads(c)) return false;
  _focus_checked = now;
  const XID f = focused_client(c);
  return f && f != _client;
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
  for (const Slot& s : _slots) reusable += safe_to_remap(s);
  return fresh + reusable;
}

}  // namespace

void note_released(KeyCode code) {
  if (Slot* s = slot_of(code)) s->released_at = monotonic_seconds();
}

void forget_spare_codes() noexcept {
  _slots.clear();
  _client = 0;
  _keys_out = _unread_key = false;
  _lazy.clear();
  _unread.clear();
  forget_map_reads();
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
  const auto due = [&](const Slot& s) { return !is_pressed(s.code) && now >= s.released_at + keep; };
  if (std::none_of(_slots.begin(), _slots.end(), due)) return;
  before_change(c, all ? _READ_LIMIT_ENDING : _READ_LIMIT);
  std::vector<KeyCode> gone;
  unsigned changes = 0;
  trap_begin();
  XGrabServer(c.dpy);
  for (auto it = _slots.begin(); it != _slots.end();) {
    if (!due(*it)) {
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
      ++changes;
    }
    gone.push_back(it->code);
    it = _slots.erase(it);
  }
  XUngrabServer(c.dpy);
  trap_end(c, "키보드 배치를 되돌릴 수 없습니다");
  if (changes) after_change(changes);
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
// its own time; one that gets the key first may translate it with the old
// map and type nothing, or the code's previous character (seen in
// Chromium). So the first key on a lent code after a change waits until the
// focused application has read the map, or _SETTLE has passed.
void await_settled(Connection&, const Stroke& s) {
  Slot* slot = slot_of(s.code);
  if (!slot) return;
  if (_await_first && slot->mapped_at >= _written_at) {
    _await_first = false;
    const double until = slot->mapped_at + settle_seconds();
    if (!is_lazy(_client) && (reads_elsewhere(_client) || !await_map_read(_client, until - monotonic_seconds())))
      sleep_seconds(until - monotonic_seconds());
  }
  if (!_keys_out && _client) {
    // Read before the first key: it reads as soon as it hears.
    if (map_read(_client)) {
      std::erase(_lazy, _client);
    } else {
      _unread_key = true;
    }
  }
  _keys_out = true;
  slot->keyed = true;
  slot->key_client = _client;
  slot->key_epoch = changes_sent();
}

void prepare_text(std::u32string_view upcoming) {
  if (upcoming.empty()) return;
  Connection& c = input_connection();
  restore_slots(c, false);
  Keymap km = load_keymap(c);
  const auto in_map = [&](const std::vector<KeySym>& syms) {
    return std::any_of(syms.begin(), syms.end(), [&](KeySym ks) { return find_stroke(km, ks, km.state_mods).has_value(); });
  };
  const std::vector<KeySym> next = char_keysyms(upcoming.front());
  if (next.empty()) return;
  // Keys on lent codes about to go to another application: it may have
  // missed a notice while it was not the one typed into, so every lent code
  // is written again with the batch.
  const bool next_lent = std::any_of(_slots.begin(), _slots.end(), [&](const Slot& s) { return s.sym == next.front(); });
  const bool rewrite = !_slots.empty() && (next_lent || !in_map(next)) && focus_moved(c);
  // Nothing to do while the next character has its key: a batch is under way.
  if (!rewrite && in_map(next)) return;
  // The characters ahead, as far as the codes that can be lent reach: those
  // the map has keep their codes (touched, so no other takes them), the rest
  // are mapped now, all before the first of them is typed.
  std::vector<KeySym> batch, kept;
  const auto plan = [&] {
    batch.clear();
    kept.clear();
    take_map_reads();
    const std::size_t room = lendable(km);
    const double now = monotonic_seconds();
    for (char32_t ch : upcoming) {
      const std::vector<KeySym> syms = char_keysyms(ch);
      if (syms.empty()) continue;
      const KeySym ks = syms.front();
      if (std::find(batch.begin(), batch.end(), ks) != batch.end() ||
          std::find(kept.begin(), kept.end(), ks) != kept.end())
        continue;
      Slot* mine = nullptr;
      for (Slot& s : _slots) mine = s.sym == ks ? &s : mine;
      if (in_map(syms) && !mine) continue;  // the layout's own key
      // A kept code is not lent again; a safe one among them leaves room.
      if (mine) {
        mine->released_at = std::max(mine->released_at, now);
        kept.push_back(ks);
        continue;
      }
      std::size_t taken = 0;
      for (const Slot& s : _slots) {
        taken += safe_to_remap(s) && std::find(kept.begin(), kept.end(), s.sym) != kept.end();
      }
      if (batch.size() + taken >= room) break;
      batch.push_back(ks);
    }
  };
  plan();
  // The next character needs a code and none can take one yet: every lent
  // code's last key may not have been looked up. An application that reads
  // the map in turn with its keys shows it has once it reads after a change
  // made now (one that changes nothing); otherwise the soonest code is
  // waited for.
  if (batch.empty() && !next_lent && !in_map(next) && !_slots.empty()) {
    const auto idle = std::find_if(_slots.begin(), _slots.end(), [](const Slot& s) { return !is_pressed(s.code); });
    if (idle != _slots.end() && idle->keyed && reads_in_order(idle->key_client)) {
      const XID reader = idle->key_client;
      write_codes(c, {{idle->code, idle->sym}}, "입력할 문자를 배치할 수 없습니다");
      await_map_read(reader, _REUSE_AFTER);
    } else {
      double soonest = 0;
      for (const Slot& s : _slots) {
        if (!is_pressed(s.code)) soonest = soonest == 0 ? safe_at(s) : std::min(soonest, safe_at(s));
      }
      sleep_seconds(std::min(soonest - monotonic_seconds(), _REUSE_AFTER));
    }
    plan();
  }
  std::vector<std::pair<KeyCode, KeySym>> lent;
  if (rewrite) {
    for (const Slot& s : _slots) {
      if (!is_pressed(s.code)) lent.emplace_back(s.code, s.sym);
    }
  }
  for (KeySym ks : batch) lent.emplace_back(lend_code(km, ks, keysym_label(ks) + "을(를) 배치할 수 없습니다", upcoming), ks);
  write_codes(c, lent, "입력할 문자를 배치할 수 없습니다");
}

void prepare_character(char32_t ch) { prepare_text(std::u32string_view(&ch, 1)); }

}  // namespace mirevo::platform::x11
