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

// find_key, or throws UnknownKeyName.
Key key_for_name(std::string_view name);

// Up to `count` accepted names nearest to `name` by edit distance (adjacent
// transpositions count as one edit), nearest first.
std::vector<std::string> closest_key_names(std::string_view name, std::size_t count = 3);

}  // namespace mirevo::control
