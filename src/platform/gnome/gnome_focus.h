// Which toolkit the window with the keyboard focus belongs to, as the
// desktop's accessibility bus (AT-SPI) tells: GTK and GTK 4 applications
// are always on it, with their windows' active state.
#pragma once

#include <gio/gio.h>

#include <string>

namespace mirevo::platform::gnome {

class FocusProbe {
 public:
  explicit FocusProbe(GDBusConnection* session) : session_(session) {}
  ~FocusProbe();
  FocusProbe(const FocusProbe&) = delete;
  FocusProbe& operator=(const FocusProbe&) = delete;

  // The toolkit name ("gtk", "GTK", "Qt", ...) of the application whose
  // window is active; empty when no application on the bus has one (its
  // toolkit is not on the bus, or the bus does not answer within a second).
  std::string focused_toolkit();

 private:
  GDBusConnection* session_;
  GDBusConnection* bus_ = nullptr;
};

}  // namespace mirevo::platform::gnome
