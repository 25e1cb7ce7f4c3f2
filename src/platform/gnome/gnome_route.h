// How text beyond mutter's keyboard layout gets into the focused
// application, decided from what the accessibility bus says of the focus.
#pragma once

#include <optional>
#include <string>

namespace mirevo::platform::gnome {

enum class TextRoute {
  UnicodeEntry,   // GTK's Ctrl+Shift+U entry
  Paste,          // the session's clipboard and Ctrl+V
  TerminalPaste,  // the session's clipboard and Ctrl+Shift+V
  FocusUnseen,    // no application on the bus has the focus: refused
  NotText,        // the focused object is neither a text field nor a terminal: refused
};

struct FocusedObject {
  std::string role;  // AT-SPI's role name
  bool editable = false;
};

// `toolkit`: the focused window's toolkit, empty when no application on the
// bus has the focus; `object`: what takes its keys, nullopt when the bus
// could not tell. Only a field that says it takes text is pasted into with
// Ctrl+V: anything else may be a terminal that does not say so, where Ctrl+V
// arrives as a control character.
TextRoute text_route(const std::string& toolkit, const std::optional<FocusedObject>& object);

}  // namespace mirevo::platform::gnome
