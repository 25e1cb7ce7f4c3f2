#include "control/keyboard.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <vector>

#include "bus/bus.h"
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
void press_chord(const std::vector<Key>& keys) {
  platform::Backend& b = backend();
  for (const Key& k : keys) {
    _check_stop();
    b.key(k, true);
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
// platform that interval for it.
void type_characters(const std::u32string& text, double interval) {
  check_typable(text);
  platform::Backend& b = backend();
  if (interval > 0) b.prepare_text(text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i > 0 && interval > 0) b.sleep_seconds(interval);
    _check_stop();
    b.type_character(text[i]);
    _progress(static_cast<double>(i + 1), static_cast<double>(text.size()));
    if (interval > 0 && i + 1 < text.size()) b.prepare_text(std::u32string_view(text).substr(i + 1));
  }
}

}  // namespace

Ok type_text(const std::string& text) {
  _guard();
  const std::u32string cps = utf8_decode(text);
  ReleaseOnFailure release;

  bool ascii = true;
  for (char32_t c : cps) ascii = ascii && c < 0x80;
  // Only text beyond ASCII needs the route; asking may cost the platform a
  // look at the desktop (GNOME asks which application has the focus).
  const platform::TextEntry entry = ascii ? platform::TextEntry{} : backend().text_entry();
  if (ascii || !entry.pastes) {
    type_characters(cps, kTypingInterval);
  } else {
    std::optional<std::string> saved = _clip_get();
    _check_stop();
    if (_clip_set(text)) {
      // Halted from here on, the person's text goes back before the halt
      // travels on; a failure of the paste chord leaves the text to paste.
      try {
        backend().sleep_seconds(kPasteWait);
        _check_stop();
        const double pressed = backend().monotonic_seconds();
        press_chord(entry.paste_chord);
        backend().sleep_seconds(kPasteWait);
        backend().await_paste_taken(pressed, kPasteTakenLimit);
      } catch (const ControlBlocked&) {
        if (saved) _clip_set(*saved);
        throw;
      } catch (const Halted&) {
        if (saved) _clip_set(*saved);
        throw;
      }
      if (saved) _clip_set(*saved);
    } else {
      type_characters(cps, 0);
    }
  }

  bus::log_action("type", quoted_literal(preview(text)));
  return {};
}

Ok press_key(const std::string& keys) {
  _guard();
  // Every name is looked up before anything is pressed: an unknown one
  // refuses the whole request instead of pressing half a combination.
  std::vector<Key> chord;
  for (const std::string& part : split_keys(keys)) chord.push_back(key_for_name(part));
  ReleaseOnFailure release;
  press_chord(chord);
  bus::log_action("key", keys);
  return {};
}

}  // namespace mirevo::control
