// Internal to the AT-SPI client: the connection to the accessibility bus
// and calls sent in batches, so a tree level costs one wait, not one round
// trip per object.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>

namespace mirevo::platform::atspi {

// The session bus's address as an application finds it without starting a
// bus: DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus where that socket
// is. nullopt when there is neither, and for an address that would have
// D-Bus start a bus (autolaunch:): a bus started for us would outlive the
// program and mark the X display as the session's.
std::optional<std::string> session_bus_address();

// An object on the bus: its owner's unique name and its path.
struct Ref {
  std::string bus;
  std::string path;
};

// The accessibility bus, connected on first use and kept; a call that finds
// it closed connects again. Throws Error when there is none. Owned reference.
GDBusConnection* bus_connection();

// Calls sent together; wait() returns once each has been answered (or has
// failed, or timed out). A reply reaches its handler unless it failed.
class Batch {
 public:
  explicit Batch(GDBusConnection* bus);
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  void call(const Ref& to, const char* interface, const char* method, GVariant* params, const char* reply_type,
            std::function<void(GVariant*)> on_reply);
  // A property of the object through org.freedesktop.DBus.Properties; the
  // handler gets the value itself.
  void property(const Ref& to, const char* interface, const char* name, std::function<void(GVariant*)> on_value);
  void wait();

 private:
  GDBusConnection* bus_;
  GMainContext* context_;
  int pending_ = 0;
};

}  // namespace mirevo::platform::atspi
