// Keys as this program names them, independent of any platform. A backend
// maps each to its own key codes; the project's table of key names
// (control/keynames.h) maps what assistants send to these.
#pragma once

#include <cstdint>

namespace mirevo::platform {

enum class NamedKey : std::uint16_t {
  Return, Escape, Tab, Space, BackSpace, Delete, Insert,
  Home, End, PageUp, PageDown, Left, Up, Right, Down,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
  ShiftL, ShiftR, ControlL, ControlR, AltL, AltR, SuperL, SuperR,  // Super is the Command key
  CapsLock, NumLock, ScrollLock, PrintScreen, Pause, Menu,
  KP0, KP1, KP2, KP3, KP4, KP5, KP6, KP7, KP8, KP9,
  KPEnter, KPAdd, KPSubtract, KPMultiply, KPDivide, KPDecimal,
  VolumeUp, VolumeDown, VolumeMute, MediaPlayPause, MediaNext, MediaPrev, MediaStop,
  Help, Clear,
};

// Either a named key or the key that produces one character ("c", "7", "/").
struct Key {
  enum class Kind : std::uint8_t { Named, Character };
  Kind kind = Kind::Named;
  std::uint32_t code = 0;  // NamedKey value, or a Unicode code point

  static constexpr Key named(NamedKey k) { return {Kind::Named, static_cast<std::uint32_t>(k)}; }
  static constexpr Key character(char32_t c) { return {Kind::Character, static_cast<std::uint32_t>(c)}; }
  friend constexpr bool operator==(const Key&, const Key&) = default;
};

}  // namespace mirevo::platform
