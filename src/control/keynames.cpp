#include "control/keynames.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "control/text.h"
#include "control/unicode_categories.h"

namespace mirevo::control {
namespace {

using N = NamedKey;

struct Entry {
  std::string name;  // as suggested to the assistant
  Key key;
};

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// In the order suggestions prefer on equal distance: the everyday names first,
// then keysym and vendor spellings.
std::vector<Entry> build_entries() {
  std::vector<Entry> e;
  auto add = [&](std::initializer_list<const char*> names, Key key) {
    for (const char* n : names) e.push_back({n, key});
  };
  auto named = [](N k) { return Key::named(k); };

  add({"enter", "return", "Return"}, named(N::Return));
  add({"esc", "escape", "Escape"}, named(N::Escape));
  add({"tab", "Tab"}, named(N::Tab));
  add({"space", "spacebar"}, named(N::Space));
  add({"backspace", "BackSpace"}, named(N::BackSpace));
  add({"delete", "del"}, named(N::Delete));
  add({"insert", "ins"}, named(N::Insert));
  add({"home"}, named(N::Home));
  add({"end"}, named(N::End));
  add({"pageup", "pgup", "Page_Up", "Prior"}, named(N::PageUp));
  add({"pagedown", "pgdn", "Page_Down", "Next"}, named(N::PageDown));
  add({"left", "ArrowLeft"}, named(N::Left));
  add({"up", "ArrowUp"}, named(N::Up));
  add({"right", "ArrowRight"}, named(N::Right));
  add({"down", "ArrowDown"}, named(N::Down));

  // Command on macOS, Super on X11.
  add({"cmd", "command", "super", "win", "meta", "windows", "winleft", "Super_L"}, named(N::SuperL));
  add({"winright", "Super_R"}, named(N::SuperR));
  add({"ctrl", "control", "ctrlleft", "Control_L"}, named(N::ControlL));
  add({"ctrlright", "Control_R"}, named(N::ControlR));
  add({"shift", "shiftleft", "Shift_L"}, named(N::ShiftL));
  add({"shiftright", "Shift_R"}, named(N::ShiftR));
  add({"alt", "option", "altleft", "optionleft", "Alt_L"}, named(N::AltL));
  add({"altright", "optionright", "Alt_R"}, named(N::AltR));

  static const char* const kF[] = {"f1",  "f2",  "f3",  "f4",  "f5",  "f6",  "f7",  "f8",
                                   "f9",  "f10", "f11", "f12", "f13", "f14", "f15", "f16",
                                   "f17", "f18", "f19", "f20", "f21", "f22", "f23", "f24"};
  for (int i = 0; i < 24; ++i)
    e.push_back({kF[i], named(static_cast<N>(static_cast<int>(N::F1) + i))});

  add({"capslock", "Caps_Lock"}, named(N::CapsLock));
  add({"numlock", "Num_Lock"}, named(N::NumLock));
  add({"scrolllock", "Scroll_Lock"}, named(N::ScrollLock));
  add({"printscreen", "print", "prtsc", "prtscr", "prntscrn"}, named(N::PrintScreen));
  add({"pause"}, named(N::Pause));
  add({"menu", "apps", "ContextMenu"}, named(N::Menu));
  add({"help"}, named(N::Help));
  add({"clear"}, named(N::Clear));

  for (int i = 0; i < 10; ++i) {
    Key k = named(static_cast<N>(static_cast<int>(N::KP0) + i));
    std::string d = std::to_string(i);
    e.push_back({"num" + d, k});
    e.push_back({"KP_" + d, k});
    e.push_back({"numpad" + d, k});
  }
  add({"KP_Enter", "numpadenter"}, named(N::KPEnter));
  add({"add", "KP_Add"}, named(N::KPAdd));
  add({"subtract", "KP_Subtract"}, named(N::KPSubtract));
  add({"multiply", "KP_Multiply"}, named(N::KPMultiply));
  add({"divide", "KP_Divide"}, named(N::KPDivide));
  add({"decimal", "KP_Decimal"}, named(N::KPDecimal));

  add({"volumeup", "XF86AudioRaiseVolume", "AudioVolumeUp"}, named(N::VolumeUp));
  add({"volumedown", "XF86AudioLowerVolume", "AudioVolumeDown"}, named(N::VolumeDown));
  add({"volumemute", "mute", "XF86AudioMute", "AudioVolumeMute"}, named(N::VolumeMute));
  add({"playpause", "XF86AudioPlay", "MediaPlayPause"}, named(N::MediaPlayPause));
  add({"nexttrack", "XF86AudioNext", "MediaTrackNext"}, named(N::MediaNext));
  add({"prevtrack", "XF86AudioPrev", "MediaTrackPrevious"}, named(N::MediaPrev));
  add({"stop", "XF86AudioStop", "MediaStop"}, named(N::MediaStop));

  // X keysym names of the ASCII symbols; the only way to name "+" itself,
  // which always separates.
  static const std::pair<const char*, char32_t> kSymbols[] = {
      {"plus", U'+'},         {"minus", U'-'},        {"equal", U'='},       {"comma", U','},
      {"period", U'.'},       {"slash", U'/'},        {"backslash", U'\\'},  {"semicolon", U';'},
      {"colon", U':'},        {"apostrophe", U'\''},  {"quotedbl", U'"'},    {"grave", U'`'},
      {"asciitilde", U'~'},   {"exclam", U'!'},       {"at", U'@'},          {"numbersign", U'#'},
      {"dollar", U'$'},       {"percent", U'%'},      {"asciicircum", U'^'}, {"ampersand", U'&'},
      {"asterisk", U'*'},     {"parenleft", U'('},    {"parenright", U')'},  {"underscore", U'_'},
      {"bracketleft", U'['},  {"bracketright", U']'}, {"braceleft", U'{'},   {"braceright", U'}'},
      {"bar", U'|'},          {"less", U'<'},         {"greater", U'>'},     {"question", U'?'},
  };
  for (auto [name, ch] : kSymbols) e.push_back({name, Key::character(ch)});
  return e;
}

const std::vector<Entry>& entries() {
  static const std::vector<Entry> e = build_entries();
  return e;
}

const std::unordered_map<std::string, Key>& by_lower_name() {
  static const auto m = [] {
    std::unordered_map<std::string, Key> m;
    for (const auto& en : entries()) m.emplace(ascii_lower(en.name), en.key);
    return m;
  }();
  return m;
}

// Optimal string alignment distance: insertions, deletions, substitutions
// and swaps of neighbours, each one edit ("escpae" is one away from "escape").
std::size_t edit_distance(std::string_view a, std::string_view b) {
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i)
    for (std::size_t j = 1; j <= m; ++j) {
      std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[n][m];
}

// The key that produces one character: anything visible or a format mark,
// never a control character, which no key names.
bool is_character_key(char32_t cp) {
  auto cat = general_category(cp);
  return cat != GeneralCategory::Cc && cat != GeneralCategory::Cs && !is_white_space(cp);
}

std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace

std::optional<Key> find_key(std::string_view name) {
  std::string lower = ascii_lower(name);
  if (auto it = by_lower_name().find(lower); it != by_lower_name().end()) return it->second;
  if (!utf8_valid(name)) return std::nullopt;
  std::u32string cps = utf8_decode(lower);
  if (cps.size() == 1 && is_character_key(cps[0])) return Key::character(cps[0]);
  return std::nullopt;
}

Key key_for_name(std::string_view name) {
  // The nearest names cost a comparison with every name in the table, in
  // proportion to the name's length: a longer name than any the table has
  // is no name, and is refused before that.
  if (const std::size_t length = utf8_valid(name) ? utf8_decode(name).size() : name.size();
      length > kMaxKeyNameLength)
    throw UnknownKeyName("키 이름이 너무 깁니다 (" + std::to_string(length) + "자, 키 이름은 " +
                         std::to_string(kMaxKeyNameLength) + "자까지). 예: enter, esc, tab, space, ctrl+c, cmd+space");
  if (auto key = find_key(name)) return *key;
  if (name.empty())
    throw UnknownKeyName(
        "알 수 없는 키 이름 \"\" — 이름이 비어 있습니다 ('+' 양쪽에 키 이름이 필요합니다). "
        "예: enter, esc, tab, space, ctrl+c, cmd+space");
  // Escaped: the message is read as a C string, which a NUL would end.
  throw UnknownKeyName("알 수 없는 키 이름 \"" + escaped_literal(name, '"') +
                       "\" — 가까운 이름: " + join(closest_key_names(name)));
}

std::vector<Key> keys_for_combination(std::string_view keys) {
  if (const std::size_t length = utf8_decode(keys).size(); length > kMaxCombinationLength)
    throw UnknownKeyName("키 조합이 너무 깁니다 (" + std::to_string(length) + "자, " +
                         std::to_string(kMaxCombinationLength) + "자까지). 예: enter, ctrl+c, ctrl+shift+t");
  std::vector<Key> chord;
  for (const std::string& part : split_keys(keys)) chord.push_back(key_for_name(part));
  return chord;
}

std::vector<std::string> closest_key_names(std::string_view name, std::size_t count) {
  std::string lower = ascii_lower(name);
  std::vector<std::pair<std::size_t, std::size_t>> ranked;  // (distance, entry index)
  const auto& all = entries();
  for (std::size_t i = 0; i < all.size(); ++i)
    ranked.emplace_back(edit_distance(lower, ascii_lower(all[i].name)), i);
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (auto [dist, i] : ranked) {
    if (out.size() == count) break;
    if (seen.insert(ascii_lower(all[i].name)).second) out.push_back(all[i].name);
  }
  return out;
}

}  // namespace mirevo::control
