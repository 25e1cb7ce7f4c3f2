#include "platform/macos/mac_logic_keys.h"

#include <algorithm>
#include <string>

#include "platform/utf8.h"

namespace mirevo::platform::macos {

std::optional<MacKey> named_key(NamedKey k) {
  switch (k) {
    case NamedKey::Return: return MacKey{0x24};
    case NamedKey::Escape: return MacKey{0x35};
    case NamedKey::Tab: return MacKey{0x30};
    case NamedKey::Space: return MacKey{0x31};
    case NamedKey::BackSpace: return MacKey{0x33};  // the Mac calls it Delete (kVK_Delete)
    case NamedKey::Delete: return MacKey{0x75};     // kVK_ForwardDelete
    case NamedKey::Insert: return MacKey{0x72};     // Help sits where Insert is
    case NamedKey::Help: return MacKey{0x72};
    case NamedKey::Home: return MacKey{0x73};
    case NamedKey::End: return MacKey{0x77};
    case NamedKey::PageUp: return MacKey{0x74};
    case NamedKey::PageDown: return MacKey{0x79};
    case NamedKey::Left: return MacKey{0x7B};
    case NamedKey::Right: return MacKey{0x7C};
    case NamedKey::Down: return MacKey{0x7D};
    case NamedKey::Up: return MacKey{0x7E};
    case NamedKey::ShiftL: return MacKey{0x38, kFlagShift};
    case NamedKey::ShiftR: return MacKey{0x3C, kFlagShift};
    case NamedKey::ControlL: return MacKey{0x3B, kFlagControl};
    case NamedKey::ControlR: return MacKey{0x3E, kFlagControl};
    case NamedKey::AltL: return MacKey{0x3A, kFlagAlternate};
    case NamedKey::AltR: return MacKey{0x3D, kFlagAlternate};
    case NamedKey::SuperL: return MacKey{0x37, kFlagCommand};
    case NamedKey::SuperR: return MacKey{0x36, kFlagCommand};
    case NamedKey::CapsLock: return MacKey{0x39};
    case NamedKey::KPEnter: return MacKey{0x4C};
    case NamedKey::KPAdd: return MacKey{0x45};
    case NamedKey::KPSubtract: return MacKey{0x4E};
    case NamedKey::KPMultiply: return MacKey{0x43};
    case NamedKey::KPDivide: return MacKey{0x4B};
    case NamedKey::KPDecimal: return MacKey{0x41};
    case NamedKey::Clear: return MacKey{0x47};
    default: break;
  }
  const auto v = static_cast<unsigned>(k);
  const auto first = [](NamedKey n) { return static_cast<unsigned>(n); };
  if (v >= first(NamedKey::F1) && v <= first(NamedKey::F20)) {
    static constexpr std::uint16_t kF[20] = {0x7A, 0x78, 0x63, 0x76, 0x60, 0x61, 0x62, 0x64, 0x65, 0x6D,
                                             0x67, 0x6F, 0x69, 0x6B, 0x71, 0x6A, 0x40, 0x4F, 0x50, 0x5A};
    return MacKey{kF[v - first(NamedKey::F1)]};
  }
  if (v >= first(NamedKey::KP0) && v <= first(NamedKey::KP9)) {
    static constexpr std::uint16_t kPad[10] = {0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5B, 0x5C};
    return MacKey{kPad[v - first(NamedKey::KP0)]};
  }
  return std::nullopt;  // F21-F24, Num Lock, Scroll Lock, Print Screen, Pause, Menu, media keys
}

std::uint64_t key_flags(std::uint16_t code) {
  switch (code) {
    case 0x7B: case 0x7C: case 0x7D: case 0x7E:  // arrows
      return kFlagSecondaryFn | kFlagNumericPad;
    case 0x72: case 0x73: case 0x74: case 0x75: case 0x77: case 0x79:  // Help, Home, PgUp, fwd delete, End, PgDn
    case 0x7A: case 0x78: case 0x63: case 0x76: case 0x60: case 0x61: case 0x62: case 0x64: case 0x65: case 0x6D:
    case 0x67: case 0x6F: case 0x69: case 0x6B: case 0x71: case 0x6A: case 0x40: case 0x4F: case 0x50: case 0x5A:
      return kFlagSecondaryFn;  // F1-F20
    default:
      return is_keypad(code) ? kFlagNumericPad : 0;
  }
}

std::optional<int> media_key(NamedKey k) {
  switch (k) {
    case NamedKey::VolumeUp: return 0;     // NX_KEYTYPE_SOUND_UP
    case NamedKey::VolumeDown: return 1;   // NX_KEYTYPE_SOUND_DOWN
    case NamedKey::VolumeMute: return 7;   // NX_KEYTYPE_MUTE
    case NamedKey::MediaPlayPause: return 16;  // NX_KEYTYPE_PLAY
    case NamedKey::MediaNext: return 17;   // NX_KEYTYPE_NEXT
    case NamedKey::MediaPrev: return 18;   // NX_KEYTYPE_PREVIOUS
    default: return std::nullopt;
  }
}

std::uint64_t Modifiers::on_key(std::uint64_t modifier, bool down) {
  if (down)
    press(modifier);
  else
    release(modifier);
  return flags_;
}

void Modifiers::press(std::uint64_t flag) {
  if (!flag) return;
  auto it = std::find_if(counts_.begin(), counts_.end(), [&](const auto& c) { return c.first == flag; });
  if (it == counts_.end()) counts_.emplace_back(flag, 1); else ++it->second;
  flags_ |= flag;
}

void Modifiers::release(std::uint64_t flag) {
  auto it = std::find_if(counts_.begin(), counts_.end(), [&](const auto& c) { return c.first == flag; });
  if (it == counts_.end()) return;
  if (--it->second == 0) {
    counts_.erase(it);
    flags_ &= ~flag;
  }
}

namespace {

// The code point a UTF-16 text holds when it is exactly one.
std::optional<char32_t> single_code_point(const std::u16string& s) {
  if (s.size() == 1 && (s[0] < 0xD800 || s[0] > 0xDFFF)) return s[0];
  if (s.size() == 2 && s[0] >= 0xD800 && s[0] < 0xDC00 && s[1] >= 0xDC00 && s[1] <= 0xDFFF)
    return 0x10000 + ((static_cast<char32_t>(s[0]) - 0xD800) << 10) + (s[1] - 0xDC00);
  return std::nullopt;
}

std::u16string utf16(char32_t ch) {
  if (ch < 0x10000) return std::u16string(1, static_cast<char16_t>(ch));
  const char32_t v = ch - 0x10000;
  return {static_cast<char16_t>(0xD800 + (v >> 10)), static_cast<char16_t>(0xDC00 + (v & 0x3FF))};
}

}  // namespace

bool is_keypad(std::uint16_t code) {
  switch (code) {
    case 0x41: case 0x43: case 0x45: case 0x47: case 0x4B: case 0x4C: case 0x4E: case 0x51:
    case 0x52: case 0x53: case 0x54: case 0x55: case 0x56: case 0x57: case 0x58: case 0x59:
    case 0x5B: case 0x5C:
      return true;
    default:
      return false;
  }
}

Layout::Layout(const std::vector<LayoutKey>& keys) : plain_(build(keys, false)), command_(build(keys, true)) {}

Layout::Table Layout::build(const std::vector<LayoutKey>& keys, bool command) {
  // The main keyboard before the keypad, and without Shift before with it,
  // so "a" is never typed as Shift+something and "*" never on the keypad.
  Table table;
  for (bool keypad : {false, true})
    for (bool shift : {false, true})
      for (const LayoutKey& k : keys) {
        if (k.command != command || k.dead || k.shift != shift || is_keypad(k.code) != keypad) continue;
        const auto ch = single_code_point(k.text);
        // Control characters (Return, Tab, Escape...) come from named keys.
        if (!ch || *ch < 0x20 || *ch == 0x7F) continue;
        if (!in(table, *ch)) table.emplace_back(*ch, Stroke{k.code, k.shift});
      }
  return table;
}

std::optional<Stroke> Layout::in(const Table& table, char32_t ch) {
  for (const auto& [c, s] : table)
    if (c == ch) return s;
  return std::nullopt;
}

std::optional<Stroke> Layout::find(char32_t ch, bool command) const {
  if (command)
    if (auto s = in(command_, ch)) return s;
  return in(plain_, ch);
}

bool can_type(char32_t ch) {
  if (ch == U'\n' || ch == U'\r' || ch == U'\t') return true;
  if (ch < 0x20 || ch == 0x7F || (ch >= 0x80 && ch < 0xA0)) return false;
  return ch <= 0x10FFFF && !(ch >= 0xD800 && ch <= 0xDFFF);
}

TypingStep plan_carried(char32_t ch) {
  if (ch == U'\n' || ch == U'\r') return {TypingStep::Kind::Key, {0x24, false}, {}};
  if (ch == U'\t') return {TypingStep::Kind::Key, {0x30, false}, {}};
  return {TypingStep::Kind::Unicode, {kCarrierCode, false}, utf16(ch)};
}

TypingStep plan_character(char32_t ch, const Layout& layout) {
  if (ch != U'\n' && ch != U'\r' && ch != U'\t')
    if (auto s = layout.find(ch)) return {TypingStep::Kind::Key, *s, {}};
  return plan_carried(ch);
}

std::uint64_t typing_flags(const TypingStep& step, bool down, const Modifiers& held) {
  const std::uint64_t own = step.kind == TypingStep::Kind::Key ? key_flags(step.stroke.code) : 0;
  return held.flags() | own | (down && step.stroke.shift ? kFlagShift : 0);
}

KeyEvent key_event(const Key& key, bool down, const Layout& layout, Modifiers& held) {
  if (key.kind == Key::Kind::Named) {
    const auto k = named_key(static_cast<NamedKey>(key.code));
    if (!k) throw Error("Mac 키보드에는 이 키가 없습니다 (키 번호 " + std::to_string(key.code) + ")");
    return {k->code, held.on_key(k->modifier, down) | key_flags(k->code)};
  }
  const auto stroke = layout.find(key.code, (held.flags() & kFlagCommand) != 0);
  if (!stroke) {
    std::string c;
    append_utf8(c, key.code);
    throw Error("현재 키보드 배치에 \"" + c + "\" 키가 없습니다");
  }
  return {stroke->code, held.flags() | key_flags(stroke->code) | (down && stroke->shift ? kFlagShift : 0)};
}

}  // namespace mirevo::platform::macos
