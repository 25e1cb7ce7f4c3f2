// The wlroots backend (sway, Hyprland, river, Wayfire): the compositor's own
// protocols for capture (wlr-screencopy), pointer (wlr-virtual-pointer) and
// keyboard (virtual-keyboard with a keymap of our own, so every character
// reaches every client and no clipboard is needed).
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace mirevo::platform::wlroots {

// The backend, when the Wayland display named by WAYLAND_DISPLAY offers what
// it needs; otherwise nothing, and `why` says what is missing.
std::unique_ptr<Backend> make_backend(std::string& why);

// The guardian's own connection, virtual pointer and keyboard
// (wlroots_guardian.cpp); throws Error when the compositor cannot be reached.
std::unique_ptr<guardian::Desk> guardian_desk();

// The keymap text `base` (xkbcommon's text format) with `extra` symbols
// placed on key codes that carry none: each pair is a key's name (as
// <I248> in xkb_keycodes) and the keysym to put on it. Plain text work, kept
// apart so the tests reach it.
std::string with_extra_symbols(const std::string& base,
                               const std::vector<std::pair<std::string, unsigned>>& extra);

}  // namespace mirevo::platform::wlroots
