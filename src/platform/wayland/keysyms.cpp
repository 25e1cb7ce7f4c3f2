#include "platform/wayland/keysyms.h"

#include <xkbcommon/xkbcommon.h>

#include <string>

#include "platform/platform.h"

namespace mirevo::platform::wayland {


std::optional<unsigned> named_keysym(NamedKey k) {
  switch (k) {
    case NamedKey::Return: return XKB_KEY_Return;
    case NamedKey::Escape: return XKB_KEY_Escape;
    case NamedKey::Tab: return XKB_KEY_Tab;
    case NamedKey::Space: return XKB_KEY_space;
    case NamedKey::BackSpace: return XKB_KEY_BackSpace;
    case NamedKey::Delete: return XKB_KEY_Delete;
    case NamedKey::Insert: return XKB_KEY_Insert;
    case NamedKey::Home: return XKB_KEY_Home;
    case NamedKey::End: return XKB_KEY_End;
    case NamedKey::PageUp: return XKB_KEY_Prior;
    case NamedKey::PageDown: return XKB_KEY_Next;
    case NamedKey::Left: return XKB_KEY_Left;
    case NamedKey::Up: return XKB_KEY_Up;
    case NamedKey::Right: return XKB_KEY_Right;
    case NamedKey::Down: return XKB_KEY_Down;
    case NamedKey::ShiftL: return XKB_KEY_Shift_L;
    case NamedKey::ShiftR: return XKB_KEY_Shift_R;
    case NamedKey::ControlL: return XKB_KEY_Control_L;
    case NamedKey::ControlR: return XKB_KEY_Control_R;
    case NamedKey::AltL: return XKB_KEY_Alt_L;
    case NamedKey::AltR: return XKB_KEY_Alt_R;
    case NamedKey::SuperL: return XKB_KEY_Super_L;
    case NamedKey::SuperR: return XKB_KEY_Super_R;
    case NamedKey::CapsLock: return XKB_KEY_Caps_Lock;
    case NamedKey::NumLock: return XKB_KEY_Num_Lock;
    case NamedKey::ScrollLock: return XKB_KEY_Scroll_Lock;
    case NamedKey::PrintScreen: return XKB_KEY_Print;
    case NamedKey::Pause: return XKB_KEY_Pause;
    case NamedKey::Menu: return XKB_KEY_Menu;
    case NamedKey::KPEnter: return XKB_KEY_KP_Enter;
    case NamedKey::KPAdd: return XKB_KEY_KP_Add;
    case NamedKey::KPSubtract: return XKB_KEY_KP_Subtract;
    case NamedKey::KPMultiply: return XKB_KEY_KP_Multiply;
    case NamedKey::KPDivide: return XKB_KEY_KP_Divide;
    case NamedKey::KPDecimal: return XKB_KEY_KP_Decimal;
    case NamedKey::VolumeUp: return XKB_KEY_XF86AudioRaiseVolume;
    case NamedKey::VolumeDown: return XKB_KEY_XF86AudioLowerVolume;
    case NamedKey::VolumeMute: return XKB_KEY_XF86AudioMute;
    case NamedKey::MediaPlayPause: return XKB_KEY_XF86AudioPlay;
    case NamedKey::MediaNext: return XKB_KEY_XF86AudioNext;
    case NamedKey::MediaPrev: return XKB_KEY_XF86AudioPrev;
    case NamedKey::MediaStop: return XKB_KEY_XF86AudioStop;
    case NamedKey::Help: return XKB_KEY_Help;
    case NamedKey::Clear: return XKB_KEY_Clear;
    default: break;
  }
  const auto v = static_cast<unsigned>(k);
  if (v >= static_cast<unsigned>(NamedKey::F1) && v <= static_cast<unsigned>(NamedKey::F24))
    return XKB_KEY_F1 + (v - static_cast<unsigned>(NamedKey::F1));
  if (v >= static_cast<unsigned>(NamedKey::KP0) && v <= static_cast<unsigned>(NamedKey::KP9))
    return XKB_KEY_KP_0 + (v - static_cast<unsigned>(NamedKey::KP0));
  return std::nullopt;
}

unsigned char_keysym(char32_t c) {
  if (c == U'\n' || c == U'\r') return XKB_KEY_Return;
  if (c == U'\t') return XKB_KEY_Tab;
  return xkb_utf32_to_keysym(c);
}

unsigned key_keysym(const Key& key) {
  if (key.kind != Key::Kind::Named) return char_keysym(key.code);
  const auto named = named_keysym(static_cast<NamedKey>(key.code));
  if (!named) throw Error("키 번호 " + std::to_string(key.code) + "에 해당하는 키가 없습니다");
  return *named;
}

}  // namespace mirevo::platform::wayland
