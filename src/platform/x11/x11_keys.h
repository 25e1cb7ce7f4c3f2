// Internal to the X11 keyboard files: the symbols of keys and characters
// (x11_keysyms.cpp), the server's keyboard map and the strokes found in it
// (x11_keymap.cpp), and the spare key codes lent to characters the map lacks
// (x11_spare_codes.cpp). The control thread only.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/keys.h"
#include "platform/x11/x11.h"

namespace mirevo::platform::x11 {

// ---- Names for messages (x11_keysyms.cpp)

// 문자 "가"(U+AC00), or 문자 U+0007 for what does not print.
std::string char_label(char32_t c);
// 키 "Return", by the symbol's name.
std::string keysym_label(KeySym ks);

// ---- Symbols (x11_keysyms.cpp)

std::optional<KeySym> named_keysym(NamedKey k);
// Keys whose job the twin can do when a layout has only one of the pair; a
// spare code would carry the symbol but not the modifier. NoSymbol if none.
KeySym twin_of(KeySym ks);
// The symbols a layout may use for a character, the preferred first; none
// for a character no key can produce.
std::vector<KeySym> char_keysyms(char32_t c);

// ---- The map (x11_keymap.cpp)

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

// A key and the modifiers to press before it for the level wanted.
struct Stroke {
  KeyCode code = 0;
  std::vector<KeyCode> modifiers;
};

bool has_symbols(XkbDescPtr xkb, int kc);
// Throws Error when the map cannot be read.
Keymap load_keymap(Connection& c);
// The key with `ks` that needs the fewest modifiers pressed on top of
// `state_mods` (the modifiers in force), or nothing.
std::optional<Stroke> find_stroke(const Keymap& km, KeySym ks, unsigned state_mods);

// ---- Spare codes (x11_spare_codes.cpp)

// Whether this process holds the code down (x11_keyboard.cpp).
bool is_pressed(KeyCode code);
// The code's key went up: a code lent to a character starts its cool-down.
void note_released(KeyCode code);
// Gives lent codes back to the layout: those unused for a while, or with
// `all` every one not held down, after waiting out their cool-downs.
void restore_slots(Connection& c, bool all);
// Finds one of `syms` with the modifiers its level needs, mapping the first
// onto a spare code when the layout has none of them. `state_mods_mask`
// selects the modifiers in force that count.
Stroke stroke_for(Connection& c, const std::vector<KeySym>& syms, unsigned state_mods_mask, const std::string& what);
// Waits until the focused application has read a fresh mapping of the
// stroke's code, or every client has had time to; then the key may go out.
void await_settled(Connection& c, const Stroke& s);
// The connection the codes were lent on is gone.
void forget_spare_codes() noexcept;

// ---- Who has read the map (x11_map_reads.cpp)

// Starts watching, before a change of the map is sent on `c`; false where
// the server cannot tell (no RECORD).
bool watch_map_reads(Connection& c);
// The server has handled `requests` changes of the map sent on the input
// connection since watch_map_reads().
void note_map_changed(unsigned requests);
// The client that keys go to now, by its resource base; 0 when that is not
// known (nothing watched, no focus, the focus on the root window).
XID focused_client(Connection& c);
// Whether `client` has asked for the map since the last change.
bool map_read(XID client);
// How many changes of ours the server has handled since watching began, and
// after how many of them `client` last asked for the map: it has read off
// its socket every event sent before that change. As far as the stream has
// been read: take_map_reads() reads what has arrived (the waits do too).
std::uint64_t changes_sent();
std::uint64_t changes_read(XID client);
void take_map_reads();
// Whether `client` reads the whole map each time (two reads seen, none of
// the changed keys alone): it looks keys up in turn with the notices.
bool reads_in_order(XID client);
// Waits until it has, at most `limit` seconds; false at the limit and at
// once when that cannot be known.
bool await_map_read(XID client, double limit);
// Waits until a request of its own has followed that read (its fetch is
// over), at most `limit` seconds; false at the limit and when it has not read.
bool await_read_done(Connection& c, XID client, double limit);
// The connection the changes were made on is gone.
void forget_map_reads() noexcept;

}  // namespace mirevo::platform::x11
