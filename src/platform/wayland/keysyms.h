// Keysyms for the program's keys, shared by the Wayland backends (which
// speak keysyms, in xkbcommon's numbering).
#pragma once

#include <optional>

#include "platform/keys.h"

namespace mirevo::platform::wayland {

// The keysym of a named key; nullopt for one this numbering lacks.
std::optional<unsigned> named_keysym(NamedKey k);

// The keysym that types a character: Return for a line end, Tab for a tab,
// the character's own otherwise (0 when it has none).
unsigned char_keysym(char32_t c);

// The keysym a key of a chord stands for; throws platform::Error (Korean)
// for a named key without one.
unsigned key_keysym(const Key& key);

}  // namespace mirevo::platform::wayland
