// The project's table of key names: what assistants send (pyautogui names,
// "cmd"/"command", X keysym names, upper-case vendor names such as "CTRL" or
// "ARROWLEFT", any single character) mapped to platform-neutral keys.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keys.h"

namespace mirevo::control {

// The control layer speaks the seam's keys.
using platform::Key;
using platform::NamedKey;

// A name the table does not know; the message names it and the closest
// accepted names, for the assistant to try again.
struct UnknownKeyName : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// Matched without regard to ASCII case. One character that is not a name of
// its own stands for the key that produces it; an ASCII letter for its
// lower-case key, so "ctrl+C" is Control with the C key, not Shift as well.
std::optional<Key> find_key(std::string_view name);

// The longest key name and key combination taken, in code points: the
// table's longest name is 20, and a combination of every modifier with a
// key and white space around each is far shorter than the latter.
inline constexpr std::size_t kMaxKeyNameLength = 32;
inline constexpr std::size_t kMaxCombinationLength = 256;

// find_key, or throws UnknownKeyName (a name over kMaxKeyNameLength at
// once, without looking for the nearest names).
Key key_for_name(std::string_view name);

// The keys of a combination as press_key takes it (split_keys, each part
// by key_for_name); throws UnknownKeyName for the first part that names no
// key, and at once for a text over kMaxCombinationLength.
std::vector<Key> keys_for_combination(std::string_view keys);

// Up to `count` accepted names nearest to `name` by edit distance (adjacent
// transpositions count as one edit), nearest first.
std::vector<std::string> closest_key_names(std::string_view name, std::size_t count = 3);

}  // namespace mirevo::control
