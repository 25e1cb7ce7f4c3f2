// Extra symbols in an XKB keymap's text: lines added at the end of its
// xkb_symbols section, one key each, the keysym as a number.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/wlroots/wlroots.h"

namespace mirevo::platform::wlroots {

std::string with_extra_symbols(const std::string& base, const std::vector<std::pair<std::string, unsigned>>& extra) {
  const std::size_t section = base.find("xkb_symbols");
  if (section == std::string::npos || extra.empty()) return base;
  // Sections end with a line of their own: "};".
  const std::size_t end = base.find("\n};", section);
  if (end == std::string::npos) return base;
  std::string lines;
  for (const auto& [name, keysym] : extra) {
    char line[96];
    std::snprintf(line, sizeof line, "\tkey <%s> { [ 0x%08x ] };\n", name.c_str(), keysym);
    lines += line;
  }
  return base.substr(0, end + 1) + lines + base.substr(end + 1);
}

}  // namespace mirevo::platform::wlroots
