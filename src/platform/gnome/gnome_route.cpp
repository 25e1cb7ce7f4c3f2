#include "platform/gnome/gnome_route.h"

#include <algorithm>
#include <cctype>

namespace mirevo::platform::gnome {

TextRoute text_route(const std::string& toolkit, const std::optional<FocusedObject>& object) {
  if (toolkit.empty()) return TextRoute::FocusUnseen;
  std::string lower = toolkit;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "gtk") return TextRoute::UnicodeEntry;
  if (!object) return TextRoute::NotText;
  if (object->role == "terminal") return TextRoute::TerminalPaste;
  return object->editable ? TextRoute::Paste : TextRoute::NotText;
}

}  // namespace mirevo::platform::gnome
