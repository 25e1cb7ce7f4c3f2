#include "control/keyboard.h"

#include <exception>
#include <optional>
#include <vector>

#include "bus/bus.h"
#include "control/keynames.h"
#include "control/platform.h"
#include "control/text.h"

namespace mirevo::control {
namespace {

constexpr double kTypingInterval = 0.02;  // seconds between ASCII characters
constexpr double kPasteWait = 0.06;       // seconds before and after the paste chord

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
      platform::release_all();
    } catch (...) {
      // Already unwinding with the failure that matters.
    }
  }
};

// All keys down in the given order, then up in reverse.
void press_chord(const std::vector<Key>& keys) {
  for (const Key& k : keys) platform::key_event(k, true);
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) platform::key_event(*it, false);
}

// The stop switch halts typing between characters; pause does not. The
// next character's key is readied before each interval, which gives the
// platform that interval for it.
void type_characters(const std::u32string& text, double interval) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i > 0 && interval > 0) platform::sleep_seconds(interval);
    _check_stop();
    platform::type_character(text[i]);
    if (interval > 0 && i + 1 < text.size()) platform::prepare_character(text[i + 1]);
  }
}

}  // namespace

Ok type_text(const std::string& text) {
  _guard();
  const std::u32string cps = utf8_decode(text);
  ReleaseOnFailure release;

  bool ascii = true;
  for (char32_t c : cps) ascii = ascii && c < 0x80;
  if (ascii || !platform::pastes_text()) {
    type_characters(cps, kTypingInterval);
  } else {
    std::optional<std::string> saved = _clip_get();
    if (_clip_set(text)) {
      platform::sleep_seconds(kPasteWait);
      press_chord(platform::paste_chord());
      platform::sleep_seconds(kPasteWait);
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
