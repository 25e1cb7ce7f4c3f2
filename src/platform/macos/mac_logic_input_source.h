// The macOS backend's decisions about the input source while typing: when
// to switch to an ASCII-capable layout, which one, and how the person's
// source comes back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/macos/mac_logic_keys.h"

namespace mirevo::platform::macos {

// An input method (Korean 2-Set, Japanese, Chinese) composes the keys it
// gets: the key codes of "hello" come out as Hangul jamo. So typing selects
// an ASCII-capable keyboard layout for as long as it types, and selects the
// person's source again afterwards: when typing has been idle for a moment,
// before any other input (so chords such as Command+A go through the
// person's own source, which hands them on), and on every failure and stop
// path (release_all).

struct InputSourceInfo {
  std::string id;                // kTISPropertyInputSourceID
  bool keyboard_layout = false;  // of the type kTISTypeKeyboardLayout
  bool ascii_capable = false;    // kTISPropertyInputSourceIsASCIICapable
  bool input_mode = false;       // of the type kTISTypeKeyboardInputMode (Korean 2-Set, Kotoeri's Roman...)
  bool enabled = true;           // kTISPropertyInputSourceIsEnabled
  bool select_capable = true;    // kTISPropertyInputSourceIsSelectCapable
};

// Whether keys typed under this source reach applications as the layout's
// characters: an ASCII-capable keyboard layout, or an input method's
// ASCII-capable mode (Japanese in Roman mode), which hands them on as they
// are and is kept as it is.
bool types_as_layout(const InputSourceInfo& source);

// The ASCII-capable layout to type with: the system's choice for the
// current source when the person has it enabled (it may name one they
// removed, which cannot be selected), else the first enabled one of the
// person's; none when the person has no ASCII-capable layout enabled (then
// the text is carried, character by character, under their own source).
std::optional<std::string> choose_ascii_layout(const InputSourceInfo& suggested,
                                               const std::vector<InputSourceInfo>& enabled_layouts);

class TypingSource {
 public:
  // After this long without typing the person's source comes back.
  static constexpr double kIdle = 0.3;
  // What to do with the input source now.
  enum class Action {
    Keep,
    SelectAscii,   // select the ASCII-capable layout (and remember `current` as the person's)
    SelectPerson,  // select the person's source again
    Carry,         // keep the source, and carry the character (plan_carried)
  };
  // Before a character is typed, with the source selected now and the
  // ASCII-capable layout to type with (choose_ascii_layout).
  Action before_typing(const InputSourceInfo& current, const std::optional<std::string>& ascii_id, double now);
  // The selection of SelectAscii failed: nothing was switched, and the
  // character is carried.
  Action select_failed();
  // Before any other input, on release_all and at the end: the person's
  // source back, unless someone chose another one meanwhile (then theirs
  // stays).
  Action done(const std::string& current_id);
  // On a timer: done() once typing has been idle for kIdle.
  Action idle(const std::string& current_id, double now);
  bool switched() const { return switched_; }
  // The layout typing selected (the last one, after done()).
  const std::string& ours() const { return ours_; }

 private:
  bool switched_ = false;
  std::string ours_;
  double last_typed_ = 0;
};

// ---- How the person's source comes back
//
// Selected through the Text Input Sources, an input method (Korean,
// Japanese, Chinese) has been reported to change only the menu bar's icon
// while the focused application keeps the layout until its focus changes.
// The system's own "Select the previous input source" shortcut, pressed,
// goes the way a person's switch goes: so the person's source comes back
// through it when the person has it enabled and nothing of ours is held
// (its modifiers would mix with ours), checked a moment later, and through
// the Text Input Sources when the shortcut did nothing or is not there.

// One entry of the system's symbolic hot keys (the com.apple.symbolichotkeys
// preferences, AppleSymbolicHotKeys), as stored: whether it is there,
// enabled, and its parameters (the character or 65535, the virtual key
// code, the modifier flags). An entry the person never changed is not
// stored, and the system's default holds: for this one, enabled, on
// Control+Space (which is why Control+Space reaches no application on a Mac
// with two input sources).
inline constexpr int kSelectPreviousSourceHotKey = 60;
struct SymbolicHotKey {
  bool present = false;
  bool enabled = false;
  std::vector<long long> parameters;
};
struct Chord {
  std::uint16_t code = 0;
  std::uint64_t flags = 0;  // CGEventFlags of the modifiers (Shift, Control, Option, Command, Fn)
  friend bool operator==(const Chord&, const Chord&) = default;
};
inline constexpr long long kSelectPreviousSourceDefault[] = {32, 0x31, 0x00040000};
// The shortcut when it is enabled (stored so, or not stored at all) and a
// key with modifiers only.
std::optional<Chord> hot_key_chord(const SymbolicHotKey& entry);

// The events of a chord as a person presses it: each modifier key down,
// the key down and up, the modifiers up in reverse, every event carrying
// the modifiers down after it (and the key its own flags).
struct PostedKey {
  std::uint16_t code = 0;
  bool down = false;
  std::uint64_t flags = 0;
  friend bool operator==(const PostedKey&, const PostedKey&) = default;
};
std::vector<PostedKey> chord_events(const Chord& chord);

// How long the shortcut may take before its effect is looked at.
inline constexpr double kShortcutSettle = 0.3;

}  // namespace mirevo::platform::macos
