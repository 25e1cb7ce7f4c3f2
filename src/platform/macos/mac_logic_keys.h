// The macOS backend's keyboard decisions: key codes, modifier flags, the
// typing plan through the current keyboard layout, and the input source
// while typing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/keys.h"
#include "platform/platform.h"

namespace mirevo::platform::macos {

// CGEventFlags masks of the modifiers.
inline constexpr std::uint64_t kFlagShift = 0x00020000;
inline constexpr std::uint64_t kFlagControl = 0x00040000;
inline constexpr std::uint64_t kFlagAlternate = 0x00080000;
inline constexpr std::uint64_t kFlagCommand = 0x00100000;
inline constexpr std::uint64_t kFlagSecondaryFn = 0x00800000;
inline constexpr std::uint64_t kFlagNumericPad = 0x00200000;

// What a hardware keyboard sets on a key's own events beyond the modifiers
// held: Fn on the keys of the Fn block (arrows, F-keys, Home, End, Page
// Up/Down, forward delete, Help), the keypad flag on the keypad's keys and
// the arrows. System shortcuts are stored with them (Control+arrows switch
// Spaces with Control and Fn): without them they do not fire. Carried by
// that key's down and up alone, never counted as held.
std::uint64_t key_flags(std::uint16_t code);

struct MacKey {
  std::uint16_t code = 0;      // virtual key code
  std::uint64_t modifier = 0;  // the flag it holds while down, for modifier keys
};

// The key for a named key; nullopt for keys a Mac does not have (Num Lock,
// Scroll Lock, Print Screen, Pause, Menu, F21-F24) and the media keys
// (media_key below).
std::optional<MacKey> named_key(NamedKey k);

// NX_KEYTYPE_* code of a media key, posted as a system-defined event.
std::optional<int> media_key(NamedKey k);

// The modifiers this process holds. The window server takes the session's
// modifier state from the flags of every event posted, so every event (keys,
// buttons, moves, wheel) carries exactly what is held once that event has
// taken effect: a modifier's key-up carries the others only, and a click
// after a chord carries none.
class Modifiers {
 public:
  // Notes a modifier key going down or up (0 for any other key) and returns
  // the flags its event carries.
  std::uint64_t on_key(std::uint64_t modifier, bool down);
  void press(std::uint64_t flag);
  void release(std::uint64_t flag);
  // The flags of any other event: a button, a move, a wheel step.
  std::uint64_t flags() const { return flags_; }
  void clear() { counts_.clear(), flags_ = 0; }

 private:
  std::vector<std::pair<std::uint64_t, int>> counts_;
  std::uint64_t flags_ = 0;
};

// What the current layout types with each key code (0-127), without and
// with Shift, and with Command held and without, as UCKeyTranslate reports
// it (UTF-16; empty when nothing); `dead` for a key that only starts a
// dead-key sequence (its text is the accent it would show alone).
struct LayoutKey {
  std::uint16_t code = 0;
  bool shift = false;
  std::u16string text;
  bool command = false;
  bool dead = false;
};

struct Stroke {
  std::uint16_t code = 0;
  bool shift = false;
};

// The layout as a table from character to key. A character that several
// keys type goes to the main keyboard before the keypad (terminals in keypad
// mode turn keypad keys into escape sequences: "*" is Shift+8, not the
// keypad's), and to a key without Shift before one with it. A dead key is
// never a character's key: pressed, it types nothing and changes the next
// key's character ("^" then "e" is "ê" on a French layout). Chords with
// Command are looked up in what the layout types with Command held, which
// some layouts change ("Dvorak - QWERTY ⌘" puts the QWERTY letters there);
// a character that table lacks is looked up in the plain one.
class Layout {
 public:
  explicit Layout(const std::vector<LayoutKey>& keys);
  std::optional<Stroke> find(char32_t ch, bool command = false) const;

 private:
  using Table = std::vector<std::pair<char32_t, Stroke>>;
  static Table build(const std::vector<LayoutKey>& keys, bool command);
  static std::optional<Stroke> in(const Table& table, char32_t ch);
  Table plain_, command_;
};

// The keypad's key codes (kVK_ANSI_Keypad*).
bool is_keypad(std::uint16_t code);

// One key event as posted: the key code and the flags it carries.
struct KeyEvent {
  std::uint16_t code = 0;
  std::uint64_t flags = 0;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// The event for a key going down or up, noting modifiers in `held`. A
// character's key comes from the layout (with Command held, from what it
// types with Command), with Shift on its key-down when its level needs it
// ("ctrl+!" is Control+Shift+1); its key-up carries what is held only. Throws platform::Error for a key the Mac has not (media
// keys are posted otherwise: media_key) or a character the layout lacks.
KeyEvent key_event(const Key& key, bool down, const Layout& layout, Modifiers& held);

// How one character is typed: a key of the layout (with Shift when its level
// needs it), Return or Tab for line ends and tabs, or else a key event that
// carries the character itself (CGEventKeyboardSetUnicodeString), which most
// applications take.
struct TypingStep {
  enum class Kind { Key, Unicode } kind = Kind::Key;
  Stroke stroke;
  std::u16string text;  // Unicode
};
// The key code a carried character rides on: one that no key of a Mac
// keyboard has (kVK_* leaves it out), so that an application reading the
// code (a terminal, a game, a browser's KeyboardEvent.code) acts on nothing
// but the character. The space bar's code would be taken as a space.
inline constexpr std::uint16_t kCarrierCode = 0x6C;
TypingStep plan_character(char32_t ch, const Layout& layout);
// The same without the layout: every character carried (line ends and tabs
// still on their keys).
TypingStep plan_carried(char32_t ch);
// The flags of a typed character's key-down or key-up: what is held, and
// Shift on the key-down when the character's level needs it.
std::uint64_t typing_flags(const TypingStep& step, bool down, const Modifiers& held);
// Control characters other than line ends and tabs have no key at all.
bool can_type(char32_t ch);

}  // namespace mirevo::platform::macos
