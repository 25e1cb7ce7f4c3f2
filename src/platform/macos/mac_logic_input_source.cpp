#include "platform/macos/mac_logic_input_source.h"

#include <iterator>

namespace mirevo::platform::macos {

bool types_as_layout(const InputSourceInfo& source) {
  return source.ascii_capable && (source.keyboard_layout || source.input_mode);
}

std::optional<std::string> choose_ascii_layout(const InputSourceInfo& suggested,
                                               const std::vector<InputSourceInfo>& enabled_layouts) {
  const auto usable = [](const InputSourceInfo& s) {
    return s.keyboard_layout && s.ascii_capable && s.enabled && s.select_capable && !s.id.empty();
  };
  if (usable(suggested)) return suggested.id;
  for (const InputSourceInfo& s : enabled_layouts)
    if (usable(s)) return s.id;
  return std::nullopt;
}

TypingSource::Action TypingSource::before_typing(const InputSourceInfo& current,
                                                 const std::optional<std::string>& ascii_id, double now) {
  last_typed_ = now;
  if (switched_) return current.id == ours_ ? Action::Keep : Action::SelectAscii;
  if (types_as_layout(current)) return Action::Keep;
  if (!ascii_id) return Action::Carry;
  switched_ = true;
  ours_ = *ascii_id;
  return Action::SelectAscii;
}

TypingSource::Action TypingSource::select_failed() {
  switched_ = false;
  return Action::Carry;
}

TypingSource::Action TypingSource::done(const std::string& current_id) {
  if (!switched_) return Action::Keep;
  switched_ = false;
  return current_id == ours_ ? Action::SelectPerson : Action::Keep;
}

TypingSource::Action TypingSource::idle(const std::string& current_id, double now) {
  if (!switched_ || now - last_typed_ < kIdle) return Action::Keep;
  return done(current_id);
}

std::optional<Chord> hot_key_chord(const SymbolicHotKey& entry) {
  if (entry.present && !entry.enabled) return std::nullopt;
  const std::vector<long long> parameters =
      entry.present && !entry.parameters.empty()
          ? entry.parameters
          : std::vector<long long>(std::begin(kSelectPreviousSourceDefault), std::end(kSelectPreviousSourceDefault));
  if (parameters.size() < 3) return std::nullopt;
  const long long code = parameters[1], flags = parameters[2];
  constexpr long long kModifiers =
      static_cast<long long>(kFlagShift | kFlagControl | kFlagAlternate | kFlagCommand | kFlagSecondaryFn);
  // A key of the keyboard, and nothing but modifiers among the flags.
  if (code < 0 || code > 127 || flags < 0 || (flags & ~kModifiers) != 0) return std::nullopt;
  return Chord{static_cast<std::uint16_t>(code), static_cast<std::uint64_t>(flags)};
}

std::vector<PostedKey> chord_events(const Chord& chord) {
  struct Modifier {
    std::uint64_t flag;
    std::uint16_t code;
  };
  static constexpr Modifier kOrder[] = {
      {kFlagControl, 0x3B}, {kFlagAlternate, 0x3A}, {kFlagShift, 0x38}, {kFlagCommand, 0x37}};
  std::vector<PostedKey> out;
  std::uint64_t held = 0;
  for (const Modifier& m : kOrder) {
    if (!(chord.flags & m.flag)) continue;
    held |= m.flag;
    out.push_back({m.code, true, held});
  }
  // Fn is no key pressed here: the key's own events carry it, as they do
  // for the Fn block's keys.
  const std::uint64_t own = held | key_flags(chord.code) | (chord.flags & kFlagSecondaryFn);
  out.push_back({chord.code, true, own});
  out.push_back({chord.code, false, own});
  for (auto m = std::rbegin(kOrder); m != std::rend(kOrder); ++m) {
    if (!(chord.flags & m->flag)) continue;
    held &= ~m->flag;
    out.push_back({m->code, false, held});
  }
  return out;
}

}  // namespace mirevo::platform::macos
