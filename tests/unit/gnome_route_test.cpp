// Which way text beyond the layout goes on GNOME, from what the
// accessibility bus says of the focus. Ctrl+V must never reach anything
// that might be a terminal: there it arrives as the control character 0x16.
#include "platform/gnome/gnome_route.h"

#include <gtest/gtest.h>

namespace mirevo::platform::gnome {
namespace {

TEST(GnomeTextRoute, FollowsWhatTheFocusSaysItIs) {
  struct Case {
    const char* what;
    std::string toolkit;
    std::optional<FocusedObject> object;
    TextRoute route;
  };
  const Case cases[] = {
      {"no application on the bus", "", std::nullopt, TextRoute::FocusUnseen},
      {"GTK, whatever the object", "GTK", FocusedObject{"terminal", false}, TextRoute::UnicodeEntry},
      {"GTK named in lower case", "gtk", std::nullopt, TextRoute::UnicodeEntry},
      {"a Qt line edit", "Qt", FocusedObject{"text", true}, TextRoute::Paste},
      {"a browser's text area", "Chromium", FocusedObject{"entry", true}, TextRoute::Paste},
      {"Konsole's terminal", "Qt", FocusedObject{"terminal", false}, TextRoute::TerminalPaste},
      {"a terminal that says it is editable", "Qt", FocusedObject{"terminal", true}, TextRoute::TerminalPaste},
      // qterminal's terminal widget is a plain filler on the bus.
      {"a terminal that does not say so", "Qt", FocusedObject{"filler", false}, TextRoute::NotText},
      {"a button", "Qt", FocusedObject{"push button", false}, TextRoute::NotText},
      {"nothing marked focused", "Qt", FocusedObject{"", false}, TextRoute::NotText},
      {"the bus stopped answering", "Qt", std::nullopt, TextRoute::NotText},
  };
  for (const Case& c : cases) EXPECT_EQ(text_route(c.toolkit, c.object), c.route) << c.what;
}

}  // namespace
}  // namespace mirevo::platform::gnome
