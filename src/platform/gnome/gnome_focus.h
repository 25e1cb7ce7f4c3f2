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

  // Starts the bus's registry where nothing has yet (a desktop shell keeps
  // it running; under a bare compositor, Qt waits for it to appear), so the
  // applications are listed by the first question.
  void start();

  // The toolkit name ("gtk", "GTK", "Qt", ...) of the application whose
  // window is active; empty when no application on the bus has one (its
  // toolkit is not on the bus, or the bus does not answer within a second).
  std::string focused_toolkit();

 private:
  // The accessibility bus, connected (again, after it closed) on demand.
  bool connect();

  GDBusConnection* session_;
  GDBusConnection* bus_ = nullptr;
};

}  // namespace mirevo::platform::gnome
