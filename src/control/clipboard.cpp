// The clipboard through the platform's commands (xclip on X11, pbcopy and
// pbpaste on macOS), run through the sys layer: directly, without a shell,
// limited to 3 seconds each.
#include <optional>
#include <string>

#include "control/backend.h"
#include "control/keyboard.h"
#include "control/text.h"
#include "sys/sys.h"

namespace mirevo::control {
namespace {

// The commands are real processes, so their limit runs on the real clock, not
// on the backend's (which a fake backend may drive virtually).
constexpr double kCommandLimit = 3;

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
  // Its standard input is not ours: that is the protocol's.
  const sys::Outcome r = sys::run({backend().text_entry().clipboard_read, std::nullopt, true, kCommandLimit});
  if (r.status != sys::Outcome::Status::Finished) return std::nullopt;
  if (!utf8_valid(r.out) || !utf8_valid(r.err)) return std::nullopt;
  return uniform_line_ends(r.out);
}

bool _clip_set(const std::string& text) {
  if (!utf8_valid(text)) return false;
  // The writer may stay behind as the selection owner (xclip does): it gets
  // /dev/null for its output, so it holds no descriptor of ours.
  return sys::run({backend().text_entry().clipboard_write, text, false, kCommandLimit}).status ==
         sys::Outcome::Status::Finished;
}

}  // namespace mirevo::control
