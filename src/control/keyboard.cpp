#include "control/keyboard.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <vector>

#include "control/backend.h"
#include "control/keynames.h"
#include "control/text.h"

namespace mirevo::control {
namespace {

constexpr double kTypingInterval = 0.02;  // seconds between ASCII characters
constexpr double kPasteWait = 0.06;       // seconds before and after the paste chord
constexpr double kPasteTakenLimit = 1.0;  // longest wait for the application to take the text

// Releases every key on the way out of a failed or stopped action, so no
// modifier stays held in the person's session.
struct ReleaseOnFailure {
  int exceptions = std::uncaught_exceptions();
  ReleaseOnFailure() = default;
  ReleaseOnFailure(const ReleaseOnFailure&) = delete;
  ReleaseOnFailure& operator=(const ReleaseOnFailure&) = delete;
  ~ReleaseOnFailure() {
    if (std::uncaught_exceptions() == exceptions) return;
    try {
      backend().release_all();
    } catch (...) {
      // Already unwinding with the failure that matters.
    }
  }
};

// All keys down in the given order, then up in reverse.
// A halt between the keys going down lets go of them (ReleaseOnFailure).
void press_chord(const std::vector<Key>& keys, Action& a) {
  platform::Backend& b = backend();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    _check_stop();
    b.key(keys[i], true);
    _sent();
    a.at("키 " + std::to_string(keys.size()) + "개 중 " + std::to_string(i + 1) + "개를 눌렀다가 뗌");
  }
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) b.key(*it, false);
}

// Every character is checked before the first is typed: a text that cannot
// be typed whole is refused whole, instead of failing halfway through.
void check_typable(const std::u32string& text) {
  platform::Backend& b = backend();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (b.can_type(text[i])) continue;
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(text[i]));
    throw platform::Error(std::string("입력할 수 없는 문자가 있습니다: ") + code + "(" + std::to_string(i + 1) +
                          "번째 문자)" + b.untypable_reason(text[i]) + ". 아무것도 입력하지 않았습니다.");
  }
}

// The stop switch halts typing between characters; pause does not. The
// next character's key is readied before each interval, which gives the
// platform that interval for it. `typed` counts the characters typed.
void type_characters(const std::u32string& text, double interval, Action& a, std::size_t& typed) {
  check_typable(text);
  platform::Backend& b = backend();
  if (interval > 0) b.prepare_text(text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i > 0 && interval > 0) b.sleep_seconds(interval);
    _check_stop();
    b.type_character(text[i]);
    typed = i + 1;
    _sent();
    a.at(std::to_string(text.size()) + "자 중 " + std::to_string(typed) + "자를 입력함");
    _progress(static_cast<double>(i + 1), static_cast<double>(text.size()));
    if (interval > 0 && i + 1 < text.size()) b.prepare_text(std::u32string_view(text).substr(i + 1));
  }
}

}  // namespace

Ok type_text(const std::string& text) {
  _guard();
  const std::u32string cps = utf8_decode(text);
  std::size_t typed = 0;
  return _act("type", quoted_literal(preview(text)), [&](Action& a) {
    ReleaseOnFailure release;

    bool ascii = true;
    for (char32_t c : cps) ascii = ascii && c < 0x80;
    // Only text beyond ASCII needs the route; asking may cost the platform a
    // look at the desktop (GNOME asks which application has the focus).
    const platform::TextEntry entry = ascii ? platform::TextEntry{} : backend().text_entry();
    // Typed key by key and cut short, the entry shows what was typed.
    a.cut_detail([&] { return quoted_literal(preview(utf8_encode(std::u32string_view(cps).substr(0, typed)))); });
    if (ascii || !entry.pastes) {
      type_characters(cps, kTypingInterval, a, typed);
      return;
    }
    std::optional<std::string> saved = _clip_get();
    _check_stop();
    if (!_clip_set(text)) {
      type_characters(cps, 0, a, typed);
      return;
    }
    a.cut_detail(nullptr);
    // From here on the person's text goes back on every path, before a
    // halt, a block or a failure (a refused key press) travels on: left
    // behind, the next paste would save our text as theirs.
    try {
      backend().sleep_seconds(kPasteWait);
      _check_stop();
      const double pressed = backend().monotonic_seconds();
      press_chord(entry.paste_chord, a);
      a.at("붙여넣기 키를 누른 뒤");
      backend().sleep_seconds(kPasteWait);
      backend().await_paste_taken(pressed, kPasteTakenLimit);
    } catch (...) {
      if (saved) {
        try {
          _clip_set(*saved);
        } catch (...) {
          // The failure that matters is the one travelling on.
        }
      }
      throw;
    }
    if (saved) _clip_set(*saved);
  });
}

Ok press_key(const std::string& keys) {
  _guard();
  // Every name is looked up before anything is pressed: an unknown one
  // refuses the whole request instead of pressing half a combination.
  const std::vector<Key> chord = keys_for_combination(keys);
  return _act("key", keys, [&](Action& a) {
    ReleaseOnFailure release;
    press_chord(chord, a);
  });
}

}  // namespace mirevo::control
