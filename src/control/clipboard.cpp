// The clipboard as the platform serves it (xclip on X11, pbcopy and pbpaste
// on macOS, the session's own on GNOME), in UTF-8 with uniform line ends.
#include <optional>
#include <string>

#include "control/backend.h"
#include "control/keyboard.h"
#include "control/text.h"

namespace mirevo::control {
namespace {

std::string uniform_line_ends(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> _clip_get() {
  std::optional<std::string> text = backend().read_clipboard();
  if (!text || !utf8_valid(*text)) return std::nullopt;
  return uniform_line_ends(*text);
}

bool _clip_set(const std::string& text) { return utf8_valid(text) && backend().write_clipboard(text); }

}  // namespace mirevo::control
