// What X calls the keys and characters this program types, and the names
// messages give them.
#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <cstdio>

#include "platform/utf8.h"
#include "platform/x11/x11_keys.h"

namespace mirevo::platform::x11 {
namespace {

std::string utf8(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return s;
}

// Text controls that have a key of their own.
std::optional<KeySym> control_keysym(char32_t c) {
  switch (c) {
    case U'\n':
    case U'\r': return XK_Return;
    case U'\t': return XK_Tab;
    case U'\b': return XK_BackSpace;
    case U'\x1b': return XK_Escape;
    case U'\x7f': return XK_Delete;
    default: return std::nullopt;
  }
}

}  // namespace

std::string char_label(char32_t c) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
  const bool printable = c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0) &&
                         !(c >= 0xD800 && c < 0xE000) && c <= 0x10FFFF;
  if (!printable) return std::string("문자 ") + code;
  return "문자 \"" + utf8(c) + "\"(" + code + ")";
}

std::string keysym_label(KeySym ks) {
  const char* name = XKeysymToString(ks);
  return name ? std::string("키 \"") + name + "\"" : "키 " + std::to_string(ks);
}

std::optional<KeySym> named_keysym(NamedKey k) {
  switch (k) {
    case NamedKey::Return: return XK_Return;
    case NamedKey::Escape: return XK_Escape;
    case NamedKey::Tab: return XK_Tab;
    case NamedKey::Space: return XK_space;
    case NamedKey::BackSpace: return XK_BackSpace;
    case NamedKey::Delete: return XK_Delete;
    case NamedKey::Insert: return XK_Insert;
    case NamedKey::Home: return XK_Home;
    case NamedKey::End: return XK_End;
    case NamedKey::PageUp: return XK_Prior;
    case NamedKey::PageDown: return XK_Next;
    case NamedKey::Left: return XK_Left;
    case NamedKey::Up: return XK_Up;
    case NamedKey::Right: return XK_Right;
    case NamedKey::Down: return XK_Down;
    case NamedKey::ShiftL: return XK_Shift_L;
    case NamedKey::ShiftR: return XK_Shift_R;
    case NamedKey::ControlL: return XK_Control_L;
    case NamedKey::ControlR: return XK_Control_R;
    case NamedKey::AltL: return XK_Alt_L;
    case NamedKey::AltR: return XK_Alt_R;
    case NamedKey::SuperL: return XK_Super_L;
    case NamedKey::SuperR: return XK_Super_R;
    case NamedKey::CapsLock: return XK_Caps_Lock;
    case NamedKey::NumLock: return XK_Num_Lock;
    case NamedKey::ScrollLock: return XK_Scroll_Lock;
    case NamedKey::PrintScreen: return XK_Print;
    case NamedKey::Pause: return XK_Pause;
    case NamedKey::Menu: return XK_Menu;
    case NamedKey::KPEnter: return XK_KP_Enter;
    case NamedKey::KPAdd: return XK_KP_Add;
    case NamedKey::KPSubtract: return XK_KP_Subtract;
    case NamedKey::KPMultiply: return XK_KP_Multiply;
    case NamedKey::KPDivide: return XK_KP_Divide;
    case NamedKey::KPDecimal: return XK_KP_Decimal;
    case NamedKey::VolumeUp: return XF86XK_AudioRaiseVolume;
    case NamedKey::VolumeDown: return XF86XK_AudioLowerVolume;
    case NamedKey::VolumeMute: return XF86XK_AudioMute;
    case NamedKey::MediaPlayPause: return XF86XK_AudioPlay;
    case NamedKey::MediaNext: return XF86XK_AudioNext;
    case NamedKey::MediaPrev: return XF86XK_AudioPrev;
    case NamedKey::MediaStop: return XF86XK_AudioStop;
    case NamedKey::Help: return XK_Help;
    case NamedKey::Clear: return XK_Clear;
    default: break;
  }
  const auto v = static_cast<unsigned>(k);
  if (v >= static_cast<unsigned>(NamedKey::F1) && v <= static_cast<unsigned>(NamedKey::F24)) {
    return XK_F1 + (v - static_cast<unsigned>(NamedKey::F1));
  }
  if (v >= static_cast<unsigned>(NamedKey::KP0) && v <= static_cast<unsigned>(NamedKey::KP9)) {
    return XK_KP_0 + (v - static_cast<unsigned>(NamedKey::KP0));
  }
  return std::nullopt;
}

// Keys whose job the twin can do when a layout has only one of the pair; a
// spare code would carry the symbol but not the modifier.
KeySym twin_of(KeySym ks) {
  switch (ks) {
    case XK_Shift_R: return XK_Shift_L;
    case XK_Control_R: return XK_Control_L;
    case XK_Alt_R: return XK_Alt_L;
    case XK_Super_R: return XK_Super_L;
    default: return NoSymbol;
  }
}

// The symbols a layout may use for a character: Latin-1 symbols equal their
// code points, everything else has 0x01000000 + code point (some layouts also
// spell Latin-1 characters that way).
std::vector<KeySym> char_keysyms(char32_t c) {
  if (auto ks = control_keysym(c)) return {*ks};
  const bool latin1 = (c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF);
  const bool other = c > 0xFF && c <= 0x10FFFF && !(c >= 0xD800 && c < 0xE000);
  if (latin1) return {static_cast<KeySym>(c), static_cast<KeySym>(0x01000000 | c)};
  if (other) return {static_cast<KeySym>(0x01000000 | c)};
  return {};
}

}  // namespace mirevo::platform::x11
