// Named keys to virtual keys, and characters to the keys of the layout.
#include "platform/windows/windows.h"

namespace mirevo::platform::windows {

VirtualKey named_key(NamedKey k) {
  switch (k) {
    case NamedKey::Return: return {VK_RETURN};
    case NamedKey::Escape: return {VK_ESCAPE};
    case NamedKey::Tab: return {VK_TAB};
    case NamedKey::Space: return {VK_SPACE};
    case NamedKey::BackSpace: return {VK_BACK};
    case NamedKey::Delete: return {VK_DELETE, true};
    case NamedKey::Insert: return {VK_INSERT, true};
    case NamedKey::Home: return {VK_HOME, true};
    case NamedKey::End: return {VK_END, true};
    case NamedKey::PageUp: return {VK_PRIOR, true};
    case NamedKey::PageDown: return {VK_NEXT, true};
    case NamedKey::Left: return {VK_LEFT, true};
    case NamedKey::Up: return {VK_UP, true};
    case NamedKey::Right: return {VK_RIGHT, true};
    case NamedKey::Down: return {VK_DOWN, true};
    case NamedKey::ShiftL: return {VK_LSHIFT};
    case NamedKey::ShiftR: return {VK_RSHIFT};
    case NamedKey::ControlL: return {VK_LCONTROL};
    case NamedKey::ControlR: return {VK_RCONTROL, true};
    case NamedKey::AltL: return {VK_LMENU};
    case NamedKey::AltR: return {VK_RMENU, true};
    case NamedKey::SuperL: return {VK_LWIN, true};
    case NamedKey::SuperR: return {VK_RWIN, true};
    case NamedKey::CapsLock: return {VK_CAPITAL};
    case NamedKey::NumLock: return {VK_NUMLOCK, true};
    case NamedKey::ScrollLock: return {VK_SCROLL};
    case NamedKey::PrintScreen: return {VK_SNAPSHOT, true};
    case NamedKey::Pause: return {VK_PAUSE};
    case NamedKey::Menu: return {VK_APPS, true};
    case NamedKey::KPEnter: return {VK_RETURN, true};
    case NamedKey::KPAdd: return {VK_ADD};
    case NamedKey::KPSubtract: return {VK_SUBTRACT};
    case NamedKey::KPMultiply: return {VK_MULTIPLY};
    case NamedKey::KPDivide: return {VK_DIVIDE, true};
    case NamedKey::KPDecimal: return {VK_DECIMAL};
    case NamedKey::VolumeUp: return {VK_VOLUME_UP, true};
    case NamedKey::VolumeDown: return {VK_VOLUME_DOWN, true};
    case NamedKey::VolumeMute: return {VK_VOLUME_MUTE, true};
    case NamedKey::MediaPlayPause: return {VK_MEDIA_PLAY_PAUSE, true};
    case NamedKey::MediaNext: return {VK_MEDIA_NEXT_TRACK, true};
    case NamedKey::MediaPrev: return {VK_MEDIA_PREV_TRACK, true};
    case NamedKey::MediaStop: return {VK_MEDIA_STOP, true};
    case NamedKey::Help: return {VK_HELP};
    case NamedKey::Clear: return {VK_CLEAR};
    default: break;
  }
  const auto n = static_cast<unsigned>(k);
  if (n >= static_cast<unsigned>(NamedKey::F1) && n <= static_cast<unsigned>(NamedKey::F24))
    return {static_cast<WORD>(VK_F1 + (n - static_cast<unsigned>(NamedKey::F1)))};
  if (n >= static_cast<unsigned>(NamedKey::KP0) && n <= static_cast<unsigned>(NamedKey::KP9))
    return {static_cast<WORD>(VK_NUMPAD0 + (n - static_cast<unsigned>(NamedKey::KP0)))};
  return {};
}

std::optional<LayoutKey> layout_key(char32_t ch) {
  if (ch == 0 || ch > 0xFFFF) return std::nullopt;
  // The layout of the window in front, which is the one that will read it.
  const HKL layout = GetKeyboardLayout(GetWindowThreadProcessId(GetForegroundWindow(), nullptr));
  const SHORT r = VkKeyScanExW(static_cast<WCHAR>(ch), layout);
  if (r == -1 || LOBYTE(r) == 0xFF) return std::nullopt;
  return LayoutKey{LOBYTE(r), HIBYTE(r)};
}

}  // namespace mirevo::platform::windows
